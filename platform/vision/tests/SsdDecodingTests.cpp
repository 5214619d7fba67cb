#include "platform/vision/SsdDecoding.h"

#include <vector>

#include <gtest/gtest.h>

using namespace lanternfly::platform::ssd;

namespace {

TEST(SsdDecoding, AnchorGridsOfTheFaceAndPalmModels) {
  auto face = makeAnchors(128, {{8, 2}, {16, 2}, {16, 2}, {16, 2}});
  ASSERT_EQ(face.size(), 896u);
  // Row-major cells, the anchors of a cell together; layers of one stride folded.
  EXPECT_FLOAT_EQ(face[0].x, 0.5f / 16);
  EXPECT_FLOAT_EQ(face[1].x, 0.5f / 16);
  EXPECT_FLOAT_EQ(face[2].x, 1.5f / 16);
  EXPECT_FLOAT_EQ(face[32].y, 1.5f / 16);
  EXPECT_FLOAT_EQ(face[512].x, 0.5f / 8);
  EXPECT_FLOAT_EQ(face[517].x, 0.5f / 8);
  EXPECT_FLOAT_EQ(face[518].x, 1.5f / 8);
  EXPECT_EQ(makeAnchors(192, {{8, 2}, {16, 2}, {16, 2}, {16, 2}}).size(), 2016u);
}

TEST(SsdDecoding, DecodesOffsetsFromTheAnchorsAndMergesOverlaps) {
  std::vector<Anchor> anchors{{0.25f, 0.25f}, {0.25f, 0.25f}, {0.75f, 0.75f}, {0.5f, 0.5f}};
  // Box offsets and sizes in input pixels (input 100), one keypoint.
  std::vector<float> regressors{
      10, 0, 20, 20, 0, 10,  // 0.35, 0.25, 0.2 x 0.2, keypoint 0.25, 0.35
      10, 0, 20, 20, 0, 30,  // the same box, keypoint 0.25, 0.55
      0, 0, 10, 10, 0, 0,    // far away
      0, 0, 10, 10, 0, 0,    // below the threshold
  };
  std::vector<float> logits{2.0f, 2.0f, 1.0f, -3.0f};
  auto decoded = decode(regressors.data(), logits.data(), 4, 6, 1, anchors, 100, 0.5f);
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_FLOAT_EQ(decoded[0].cx, 0.35f);
  EXPECT_FLOAT_EQ(decoded[0].w, 0.2f);
  auto merged = weightedNms(decoded, 0.3f);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_FLOAT_EQ(merged[0].keypoints[1], 0.45f); // equal scores: the mean
  EXPECT_GT(merged[0].score, merged[1].score);
  EXPECT_FLOAT_EQ(merged[1].cx, 0.75f);
}

} // namespace
