#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

  // The hands of one frame searched afresh (the whole frame).
  std::vector<DetectedHand> fresh(const PixelBuffer& image) {
    detector->forgetHands();
    return detector->detect(image, 2, 0.0);
  }
  // The next frame of a sequence at 30 frames a second.
  std::vector<DetectedHand> next(const PixelBuffer& image) {
    frameSeconds += 1.0 / 30;
    return detector->detect(image, 2, frameSeconds);
  }

  std::unique_ptr<DnnHandPoseDetector> detector;
  double frameSeconds = 0;
};

// The palm model finds the hand in front; the one behind it, whose palm is
// hidden, it does not find, and the front hand's region then holds both
// hands, so its points are only roughly placed: what is checked is that a
// hand is found over the front hand and nothing outside the two hands.
TEST_F(HandDetector, FindsTheFrontHandOfTheTwoHandPhoto) {
  LF_REQUIRE_PHOTO(bgr, "two_hands_thumbs_up.jpg");
  auto hands = fresh(*test::bufferFrom(bgr));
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
  auto hands = fresh(*test::bufferFrom(frame));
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
  auto hands = fresh(*test::bufferFrom(bgr));
  ASSERT_EQ(hands.size(), 1u);
  expectInside(hands[0], oneHand, 640, 521);
  for (int level : {0, 128}) {
    cv::Mat plain(270, 480, CV_8UC3, cv::Scalar(level, level, level));
    EXPECT_TRUE(fresh(*test::bufferFrom(plain)).empty()) << "level " << level;
  }
}

// Frames without a hand give none through a whole turn of the search
// cycle, whose closer views look at a face or noise from near by: plain
// frames, noise, and a face (the seated person's head and shoulders,
// without her hands; faces.jpg shows a hand on a shoulder).
TEST_F(HandDetector, FramesWithoutHandsGiveNoneThroughAWholeSearchCycle) {
  LF_REQUIRE_PHOTO(person, "business-person.png");
  std::vector<std::pair<std::string, cv::Mat>> frames;
  for (int level : {0, 128}) {
    frames.emplace_back("plain " + std::to_string(level), cv::Mat(540, 960, CV_8UC3, cv::Scalar(level, level, level)));
  }
  cv::Mat noise(540, 960, CV_8UC3);
  cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
  frames.emplace_back("noise", noise);
  cv::Mat scaled;
  cv::resize(person(cv::Rect(180, 0, 640, 480)), scaled, cv::Size(720, 540), 0, 0, cv::INTER_AREA);
  frames.emplace_back("head and shoulders", cv::Mat(540, 960, CV_8UC3, cv::Scalar(128, 128, 128)));
  scaled.copyTo(frames.back().second(cv::Rect(120, 0, 720, 540)));
  const auto framesPerSearch = static_cast<size_t>(std::ceil(HandTracker::idleSearchSeconds * 30 - 1e-9));
  const size_t turn = HandTracker::searchCycle(960, 540).size() * HandTracker::wholeFrameEvery * framesPerSearch + 2;
  for (const auto& [name, bgr] : frames) {
    detector->forgetHands();
    const auto image = test::bufferFrom(bgr);
    for (size_t i = 0; i < turn; ++i) {
      ASSERT_TRUE(next(*image).empty()) << name << ", frame " << i;
    }
  }
}

TEST_F(HandDetector, AMirroredPhotoMirrorsThePointsAndTheHandedness) {
  LF_REQUIRE_PHOTO(bgr, "hand_thumb_up.jpg");
  cv::Mat mirrored;
  cv::flip(bgr, mirrored, 1);
  auto hands = fresh(*test::bufferFrom(bgr));
  auto flipped = fresh(*test::bufferFrom(mirrored)); // found by the palm model, not followed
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

// Which hand it is, on photographs where anatomy decides, and the other hand
// on their mirror images (what a mirrored picture shows). hand_thumb_up.jpg:
// the palm toward the camera (the nails show), thumb up, fingers to the
// image's right: a left hand. thumbs-up.png: the same seen in a mirror, a
// right hand. business-person.png: a person facing the camera; the hand
// holding the glasses belongs to the arm whose upper arm hangs on the
// image's left, her right; the hand tucked under that elbow is her left.
struct NamedHand {
  const char* photo;
  Region where; // holds the mean of the hand's points
  DetectedHand::Handedness hand;
};

class HandDetectorNaming : public HandDetector, public testing::WithParamInterface<NamedHand> {};

TEST_P(HandDetectorNaming, NamesThePersonsOwnHandAndTheOtherOnTheMirrorImage) {
  const NamedHand& named = GetParam();
  LF_REQUIRE_PHOTO(bgr, named.photo);
  cv::Mat mirrored;
  cv::flip(bgr, mirrored, 1);
  const auto width = static_cast<float>(bgr.cols);
  const auto height = static_cast<float>(bgr.rows);
  const auto other = named.hand == DetectedHand::Handedness::left ? DetectedHand::Handedness::right
                                                                   : DetectedHand::Handedness::left;
  for (bool mirror : {false, true}) {
    auto hands = fresh(*test::bufferFrom(mirror ? mirrored : bgr));
    Region where = named.where;
    if (mirror) {
      where = {width - named.where.right, named.where.top, width - named.where.left, named.where.bottom};
    }
    const DetectedHand* found = nullptr;
    for (const DetectedHand& hand : hands) {
      float cx = 0, cy = 0;
      for (const DetectedHand::Joint& joint : hand.joints) {
        cx += joint.x * width / DetectedHand::jointCount;
        cy += joint.y * height / DetectedHand::jointCount;
      }
      if (where.contains(cx, cy)) {
        found = &hand;
      }
    }
    ASSERT_NE(found, nullptr) << (mirror ? "mirrored" : "as taken");
    EXPECT_EQ(found->handedness, mirror ? other : named.hand) << (mirror ? "mirrored" : "as taken");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Photos, HandDetectorNaming,
    testing::Values(NamedHand{"hand_thumb_up.jpg", {100, 35, 430, 470}, DetectedHand::Handedness::left},
                    NamedHand{"thumbs-up.png", {760, 260, 1260, 1100}, DetectedHand::Handedness::right},
                    NamedHand{"business-person.png", {430, 520, 760, 900}, DetectedHand::Handedness::right},
                    NamedHand{"business-person.png", {20, 1000, 300, 1250}, DetectedHand::Handedness::left}));

// Hands close to the camera: a square around the hand, `fill` = the hand's
// long side over the square's (above 1 the hand reaches past the frame),
// scaled to 480 x 480 as the feed would see it. Found, and where it is while
// the whole hand is in view.
struct CloseUp {
  const char* photo;
  float cx, cy, side; // the hand's centre and long side in the photo's pixels
  float fill;
};

class HandDetectorCloseUp : public HandDetector, public testing::WithParamInterface<CloseUp> {};

TEST_P(HandDetectorCloseUp, FindsAHandThatFillsTheFrameOrMore) {
  const CloseUp& c = GetParam();
  LF_REQUIRE_PHOTO(bgr, c.photo);
  const int side = static_cast<int>(c.side / c.fill);
  cv::Mat padded, frame;
  cv::copyMakeBorder(bgr, padded, side, side, side, side, cv::BORDER_REPLICATE);
  cv::resize(padded(cv::Rect(static_cast<int>(c.cx) - side / 2 + side, static_cast<int>(c.cy) - side / 2 + side,
                             side, side)),
             frame, cv::Size(480, 480), 0, 0, cv::INTER_AREA);
  // Fed as a still sequence: the view from further off comes round within
  // a turn of the search cycle.
  const auto image = test::bufferFrom(frame);
  std::vector<DetectedHand> hands;
  for (int i = 0; i < 40 && hands.empty(); ++i) {
    hands = next(*image);
  }
  ASSERT_GE(hands.size(), 1u);
  float cx = 0, cy = 0;
  for (const DetectedHand::Joint& joint : hands[0].joints) {
    cx += joint.x / DetectedHand::jointCount;
    cy += joint.y / DetectedHand::jointCount;
  }
  EXPECT_GE(hands[0].presence, DetectedHand::presenceThreshold);
  if (c.fill <= 1) {
    // The hand's points centre on the hand, which is the frame's middle.
    EXPECT_NEAR(cx, 0.5f, 0.25f);
    EXPECT_NEAR(cy, 0.5f, 0.25f);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Photos, HandDetectorCloseUp,
    testing::ValuesIn([] {
      std::vector<CloseUp> cases;
      for (float fill : {0.6f, 0.75f, 0.9f, 1.3f}) {
        cases.push_back({"thumbs-up.png", 1005, 665, 770, fill});
        cases.push_back({"hand_thumb_up.jpg", 268, 250, 380, fill});
        cases.push_back({"business-person.png", 600, 720, 280, fill});
        cases.push_back({"two_hands_thumbs_up.jpg", 200, 222, 325, fill});
      }
      return cases;
    }()),
    [](const testing::TestParamInfo<CloseUp>& info) {
      std::string name(info.param.photo);
      name = name.substr(0, name.find('.'));
      std::replace(name.begin(), name.end(), '-', '_');
      return name + "_fill" + std::to_string(static_cast<int>(std::lround(info.param.fill * 100)));
    });

// Video frames: 480 x 270 grey, the one-hand photo at 0.367 of its size with
// its left edge at `left` when given, its mirror image with its left edge at
// `mirrorLeft` when given.
cv::Mat videoFrame(const cv::Mat& photo, std::optional<int> left, std::optional<int> mirrorLeft) {
  cv::Mat small, mirrored;
  cv::resize(photo, small, cv::Size(235, 191), 0, 0, cv::INTER_AREA);
  cv::flip(small, mirrored, 1);
  cv::Mat frame(270, 480, CV_8UC3, cv::Scalar(128, 128, 128));
  if (left) {
    small.copyTo(frame(cv::Rect(*left, 40, 235, 191)));
  }
  if (mirrorLeft) {
    mirrored.copyTo(frame(cv::Rect(*mirrorLeft, 40, 235, 191)));
  }
  return frame;
}

// The marked regions of the one-hand photo in a video frame.
MarkedHand inVideoFrame(const MarkedHand& marked, float left, bool mirror) {
  const float sx = 235.0f / 640.0f;
  const float sy = 191.0f / 521.0f;
  auto place = [&](const Region& r) {
    if (mirror) {
      return Region{left + 235 - r.right * sx, 40 + r.top * sy, left + 235 - r.left * sx, 40 + r.bottom * sy};
    }
    return Region{left + r.left * sx, 40 + r.top * sy, left + r.right * sx, 40 + r.bottom * sy};
  };
  return {place(marked.thumbTip), place(marked.hand)};
}

TEST_F(HandDetector, FollowsAMovingHandWithoutThePalmModelAndSearchesAgainWhenItLeaves) {
  LF_REQUIRE_PHOTO(bgr, "hand_thumb_up.jpg");
  // Asked for one hand, the palm model runs only in the first frame (once,
  // or twice with a closer look) while the hand is followed.
  uint64_t searched = 0;
  for (int frame = 0; frame < 8; ++frame) {
    const int left = 40 + 12 * frame;
    frameSeconds += 1.0 / 30;
    auto hands = detector->detect(*test::bufferFrom(videoFrame(bgr, left, std::nullopt)), 1, frameSeconds);
    ASSERT_EQ(hands.size(), 1u) << "at " << left;
    expectInside(hands[0], inVideoFrame(oneHand, static_cast<float>(left), false), 480, 270);
    if (frame == 0) {
      searched = detector->palmPasses();
      EXPECT_LE(searched, 2u);
    }
    EXPECT_EQ(detector->palmPasses(), searched) << "at " << left;
  }
  frameSeconds += 1.0 / 30;
  EXPECT_TRUE(detector->detect(*test::bufferFrom(videoFrame(bgr, std::nullopt, std::nullopt)), 1, frameSeconds).empty());
  EXPECT_EQ(detector->palmPasses(), searched + 1);
}

TEST_F(HandDetector, FollowsTwoHandsWithoutThePalmModelAndFindsAHiddenOneAgain) {
  LF_REQUIRE_PHOTO(bgr, "hand_thumb_up.jpg");
  const auto both = test::bufferFrom(videoFrame(bgr, 5, 240));
  uint64_t searched = 0;
  for (int frame = 0; frame < 3; ++frame) {
    auto hands = next(*both);
    ASSERT_EQ(hands.size(), 2u) << "frame " << frame;
    std::sort(hands.begin(), hands.end(), [](const DetectedHand& a, const DetectedHand& b) {
      return a.joints[thumbTip].x < b.joints[thumbTip].x;
    });
    expectInside(hands[0], inVideoFrame(oneHand, 5, false), 480, 270);
    expectInside(hands[1], inVideoFrame(oneHand, 240, true), 480, 270);
    if (frame == 0) {
      searched = detector->palmPasses(); // one search, closer looks perhaps
    }
  }
  EXPECT_EQ(detector->palmPasses(), searched);
  // The mirrored hand is hidden: the other is still found, by itself.
  auto hands = next(*test::bufferFrom(videoFrame(bgr, 5, std::nullopt)));
  ASSERT_EQ(hands.size(), 1u);
  expectInside(hands[0], inVideoFrame(oneHand, 5, false), 480, 270);
  // It shows again: found within the search interval for more hands.
  size_t found = 0;
  for (int frame = 0; frame * (1.0 / 30) <= HandTracker::moreHandsSearchSeconds + 1.0 / 30 && found < 2; ++frame) {
    found = next(*both).size();
  }
  EXPECT_EQ(found, 2u);
}

} // namespace
