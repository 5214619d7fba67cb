/*
 * Checks how a list of hand poses becomes at most one drawing sample. Built poses go into
 * sample(), which passes over hands whose index tip is missing or too uncertain, picks one of the
 * rest and returns its tip, pointing flag and frame time. Pointing is a preference, not a
 * condition: an open hand still gives a sample. The thresholds behind the flag are tested directly
 * on isPointing().
 */
#include "shared/Tracking/FingerpaintRecognizer.h"

#include <vector>

#include <gtest/gtest.h>

#include "shared/Tracking/tests/PoseBuilder.h"

using namespace lanternfly;
using lanternfly::test::PoseBuilder;
using Chirality = HandPose::Chirality;

namespace {

HandPose withAverage(HandPose pose, float average) {
  pose.averageConfidence = average;
  return pose;
}

TEST(FingerpaintRecognizer, NoSampleWithoutATrustedIndexTip) {
  EXPECT_FALSE(FingerpaintRecognizer::sample({}));
  // One call gets all three unusable hands, so the search has to pass over each: an absent tip,
  // one at confidence 0.29, and a pose without landmarks.
  std::vector<HandPose> poses{PoseBuilder().pointing().without(HandLandmark::indexTip),
                              PoseBuilder().pointing().confidence(HandLandmark::indexTip, 0.29f), HandPose{}};
  EXPECT_FALSE(FingerpaintRecognizer::sample(poses));
}

TEST(FingerpaintRecognizer, ReportsTheIndexTipWithPointingFlagAndFrameTime) {
  std::vector<HandPose> open{PoseBuilder().at(5'000'000)};
  auto sample = FingerpaintRecognizer::sample(open);
  ASSERT_TRUE(sample);
  const HandPose::Point* tip = open[0].landmarks.find(HandLandmark::indexTip);
  // Exact equality holds because the tip's coordinates are passed on without smoothing or
  // mirroring.
  EXPECT_EQ(sample->fingertip, (FingerpaintSample::Point{tip->x, tip->y}));
  EXPECT_FALSE(sample->isPointing);
  EXPECT_EQ(sample->pts, platform::MediaTime::fromNanoseconds(5'000'000));

  std::vector<HandPose> pointing{PoseBuilder().pointing()};
  EXPECT_TRUE(FingerpaintRecognizer::sample(pointing)->isPointing);
}

// Between two pointing hands an average of 0.8 beats 0.5, and equal averages keep the earlier
// hand. A pointing hand at 0.5 beats an open one at 0.95 in either list order.
TEST(FingerpaintRecognizer, ChoosesPointingHandThenHigherAverageThenFirst) {
  HandPose leftPointing = withAverage(PoseBuilder(Chirality::left, {0.2f, 0.3f}).pointing(), 0.5f);
  HandPose rightPointing = withAverage(PoseBuilder(Chirality::right, {0.7f, 0.3f}).pointing(), 0.8f);
  HandPose rightOpen = withAverage(PoseBuilder(Chirality::right, {0.7f, 0.3f}), 0.95f);
  auto tipX = [](const HandPose& p) { return static_cast<double>(p.landmarks.find(HandLandmark::indexTip)->x); };
  struct Case {
    const char* name;
    std::vector<HandPose> poses;
    double expectedX;
  } cases[] = {
      {"two pointing: higher average", {leftPointing, rightPointing}, tipX(rightPointing)},
      {"two pointing, equal averages: first", {leftPointing, withAverage(rightPointing, 0.5f)}, tipX(leftPointing)},
      {"pointing beats a more confident open hand", {leftPointing, rightOpen}, tipX(leftPointing)},
      {"open hand never replaces a pointing best", {rightOpen, leftPointing}, tipX(leftPointing)},
  };
  for (const Case& c : cases) {
    auto sample = FingerpaintRecognizer::sample(c.poses);
    ASSERT_TRUE(sample) << c.name;
    EXPECT_EQ(sample->fingertip.x, c.expectedX) << c.name;
    EXPECT_TRUE(sample->isPointing) << c.name;
  }
}

TEST(FingerpaintRecognizer, PointingThresholdsInPalmLengths) {
  // The palm (wrist to middle knuckle) is 0.1; knuckles sit at y = 0.4.
  struct Case {
    const char* name;
    HandLandmark tip;
    float tipY;
    bool pointing;
  } cases[] = {
      {"index at exactly 0.85 palms", HandLandmark::indexTip, 0.485f, true},
      {"index at 0.84 palms", HandLandmark::indexTip, 0.484f, false},
      {"middle at 0.61 palms", HandLandmark::middleTip, 0.461f, true},
      {"middle at 0.62 palms", HandLandmark::middleTip, 0.462f, false},
      {"ring at 0.62 palms", HandLandmark::ringTip, 0.462f, false},
      {"little at 0.62 palms", HandLandmark::pinkyTip, 0.462f, false},
  };
  for (const Case& c : cases) {
    PoseBuilder b;
    b.pointing();
    // The tip keeps its x and only its height changes. An index tip at 0.485 is 0.085 above its
    // knuckle, 0.85 of the 0.1 palm, and still counts as extended; a middle tip at 0.462 is 0.62
    // palms up and no longer counts as curled.
    float x = b.build().landmarks.find(c.tip)->x;
    EXPECT_EQ(FingerpaintRecognizer::isPointing(b.place(c.tip, {x, c.tipY})), c.pointing) << c.name;
  }
  // One knuckle at confidence 0.2 is enough to deny pointing, although the tips are untouched.
  EXPECT_FALSE(FingerpaintRecognizer::isPointing(PoseBuilder().pointing().confidence(HandLandmark::ringMCP, 0.2f)));
  // A palm of no length makes the hand non-pointing, but it can still draw.
  std::vector<HandPose> flat{PoseBuilder().pointing().place(HandLandmark::wrist, {0.5f, 0.4f})};
  auto sample = FingerpaintRecognizer::sample(flat);
  ASSERT_TRUE(sample);
  EXPECT_FALSE(sample->isPointing);
}

} // namespace
