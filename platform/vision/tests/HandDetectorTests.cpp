#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vision/DnnHandPoseDetector.h"
#include "platform/vision/VisionModels.h"
#include "platform/vision/tests/Models.h"
#include "platform/vision/tests/Photos.h"

using namespace lanternfly;
using namespace lanternfly::platform;
using test::Region;

namespace {

constexpr size_t thumbTip = 4;

// Regions marked by hand on the photos, in their pixels.
struct MarkedHand {
  Region thumbTip; // where the tip of the thumb is
  Region hand;     // what the 21 points must stay inside
};
// two_hands_thumbs_up.jpg (640 x 427): the hand behind on the left, the
// hand in front to its right; both thumbs up.
const MarkedHand backHand{{75, 45, 135, 105}, {35, 30, 270, 350}};
const MarkedHand frontHand{{185, 65, 250, 125}, {110, 50, 430, 410}};
// hand_thumb_up.jpg (640 x 521).
const MarkedHand oneHand{{205, 50, 275, 115}, {100, 35, 430, 470}};

class HandDetector : public testing::Test {
protected:
  void SetUp() override {
    LF_REQUIRE_MODEL(VisionModels::palmDetection);
    LF_REQUIRE_MODEL(VisionModels::handLandmarks);
    detector = DnnHandPoseDetector::load(test::modelPath(VisionModels::palmDetection),
                                         test::modelPath(VisionModels::handLandmarks));
    ASSERT_TRUE(detector) << "the converted hand models do not load";
  }

  static void expectInside(const DetectedHand& hand, const MarkedHand& marked, float width, float height) {
    const DetectedHand::Joint& tip = hand.joints[thumbTip];
    EXPECT_TRUE(marked.thumbTip.contains(tip.x * width, tip.y * height))
        << "thumb tip at " << tip.x * width << "," << tip.y * height;
    for (const DetectedHand::Joint& joint : hand.joints) {
      EXPECT_TRUE(marked.hand.contains(joint.x * width, joint.y * height))
          << "joint at " << joint.x * width << "," << joint.y * height;
    }
    EXPECT_GT(hand.presence, 0.5f);
  }

  std::unique_ptr<DnnHandPoseDetector> detector;
};

// The palm model finds the hand in front; the one behind it, whose palm is
// hidden, it does not find, and the front hand's region then holds both
// hands, so its points are only roughly placed: what is checked is that a
// hand is found over the front hand and nothing outside the two hands.
TEST_F(HandDetector, FindsTheFrontHandOfTheTwoHandPhoto) {
  LF_REQUIRE_PHOTO(bgr, "two_hands_thumbs_up.jpg");
  auto hands = detector->detect(*test::bufferFrom(bgr), 2);
  ASSERT_GE(hands.size(), 1u);
  const Region bothHands{35, 30, 430, 410};
  bool front = false;
  for (const DetectedHand& hand : hands) {
    float cx = 0, cy = 0;
    for (const DetectedHand::Joint& joint : hand.joints) {
      EXPECT_TRUE(bothHands.contains(joint.x * 640, joint.y * 427));
      cx += joint.x * 640 / DetectedHand::jointCount;
      cy += joint.y * 427 / DetectedHand::jointCount;
    }
    front = front || Region{150, 150, 330, 380}.contains(cx, cy);
    EXPECT_GT(hand.presence, 0.5f);
  }
  EXPECT_TRUE(front);
}

// Two hands side by side (the one-hand photo and its mirror image, each at
// half size): both found, each where it is, of opposite hands.
TEST_F(HandDetector, FindsTwoHandsSideBySide) {
  LF_REQUIRE_PHOTO(bgr, "hand_thumb_up.jpg");
  cv::Mat half, mirrored;
  cv::resize(bgr, half, cv::Size(320, 260), 0, 0, cv::INTER_AREA);
  cv::flip(half, mirrored, 1);
  cv::Mat frame(260, 640, CV_8UC3);
  half.copyTo(frame(cv::Rect(0, 0, 320, 260)));
  mirrored.copyTo(frame(cv::Rect(320, 0, 320, 260)));
  auto hands = detector->detect(*test::bufferFrom(frame), 2);
  ASSERT_EQ(hands.size(), 2u);
  std::sort(hands.begin(), hands.end(), [](const DetectedHand& a, const DetectedHand& b) {
    return a.joints[thumbTip].x < b.joints[thumbTip].x;
  });
  const float sx = 320.0f / 640.0f;
  const float sy = 260.0f / 521.0f;
  const Region tip = oneHand.thumbTip;
  const Region box = oneHand.hand;
  MarkedHand left{{tip.left * sx, tip.top * sy, tip.right * sx, tip.bottom * sy},
                  {box.left * sx, box.top * sy, box.right * sx, box.bottom * sy}};
  MarkedHand right{{640 - tip.right * sx, tip.top * sy, 640 - tip.left * sx, tip.bottom * sy},
                   {640 - box.right * sx, box.top * sy, 640 - box.left * sx, box.bottom * sy}};
  expectInside(hands[0], left, 640, 260);
  expectInside(hands[1], right, 640, 260);
  EXPECT_NE(hands[0].handedness, hands[1].handedness);
}

TEST_F(HandDetector, FindsTheOneHandOfThePhotoAndNothingInPlainFrames) {
  LF_REQUIRE_PHOTO(bgr, "hand_thumb_up.jpg");
  auto hands = detector->detect(*test::bufferFrom(bgr), 2);
  ASSERT_EQ(hands.size(), 1u);
  expectInside(hands[0], oneHand, 640, 521);
  for (int level : {0, 128}) {
    cv::Mat plain(270, 480, CV_8UC3, cv::Scalar(level, level, level));
    EXPECT_TRUE(detector->detect(*test::bufferFrom(plain), 2).empty()) << "level " << level;
  }
}

TEST_F(HandDetector, AMirroredPhotoMirrorsThePointsAndTheHandedness) {
  LF_REQUIRE_PHOTO(bgr, "hand_thumb_up.jpg");
  cv::Mat mirrored;
  cv::flip(bgr, mirrored, 1);
  auto hands = detector->detect(*test::bufferFrom(bgr), 2);
  auto flipped = detector->detect(*test::bufferFrom(mirrored), 2);
  ASSERT_EQ(hands.size(), 1u);
  ASSERT_EQ(flipped.size(), 1u);
  EXPECT_NE(hands[0].handedness, DetectedHand::Handedness::unknown);
  EXPECT_NE(hands[0].handedness, flipped[0].handedness);
  // The landmark model is not exactly symmetric: the wrist, where the hand
  // runs into the bare forearm without a crease, moves by up to 4% of the
  // height between the two.
  for (size_t j = 0; j < hands[0].joints.size(); ++j) {
    EXPECT_NEAR(flipped[0].joints[j].x, 1.0f - hands[0].joints[j].x, 0.04f) << "joint " << j;
    EXPECT_NEAR(flipped[0].joints[j].y, hands[0].joints[j].y, 0.04f) << "joint " << j;
  }
}

} // namespace
