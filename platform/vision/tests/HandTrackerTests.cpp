#include "platform/vision/HandTracker.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

using namespace lanternfly::platform;

namespace {

constexpr float width = 480;
constexpr float height = 270;

// A hand of side `size` around (x, y), upright: the wrist at the bottom
// middle, the middle finger's base straight above it at the centre, the
// other points spread over the square (the palm's and finger bases' points
// reach all four sides).
DetectedHand handAt(float x, float y, float size, float presence = 0.9f) {
  DetectedHand hand;
  for (int j = 1; j < DetectedHand::jointCount; ++j) {
    const int column = (j - 1) % 5;
    const int row = (j - 1) / 5;
    hand.joints[static_cast<size_t>(j)] = {(x + size * static_cast<float>(column - 2) / 4) / width,
                                           (y - size / 2 + size * static_cast<float>(row) / 6) / height};
  }
  hand.joints[0] = {x / width, (y + size / 2) / height};
  hand.joints[9] = {x / width, y / height};
  hand.presence = presence;
  return hand;
}

// Scripted models over a scene of hands: the palm model finds every hand in
// view, best first; the landmark model finds the hand nearest the middle of
// the region when one is inside it, and otherwise reports a hand that is not
// there (low presence).
class SceneStages final : public HandStages {
public:
  struct Hand {
    float x, y, size, score;
  };
  std::vector<Hand> scene;
  std::vector<Hand> phantoms; // palms found where there is no hand, best of all
  int palmCalls = 0;
  int landmarkCalls = 0;

  std::vector<HandRegion> palms(const PixelBuffer&) override {
    ++palmCalls;
    std::vector<HandRegion> found;
    for (const Hand& h : phantoms) {
      found.push_back({h.x, h.y, 2 * h.size, 0, h.score});
    }
    for (const Hand& h : scene) {
      found.push_back({h.x, h.y, 2 * h.size, 0, h.score});
    }
    return found;
  }

  DetectedHand landmarks(const PixelBuffer&, const HandRegion& region) override {
    ++landmarkCalls;
    const Hand* nearest = nullptr;
    float best = 0.45f * region.size;
    for (const Hand& h : scene) {
      float d = std::hypot(h.x - region.centreX, h.y - region.centreY);
      if (d < best) {
        best = d;
        nearest = &h;
      }
    }
    if (!nearest) {
      return handAt(region.centreX, region.centreY, region.size / 2, 0.05f);
    }
    return handAt(nearest->x, nearest->y, nearest->size);
  }
};

struct Tracking : testing::Test {
  PixelBuffer frame{static_cast<int>(width), static_cast<int>(height)};
  SceneStages stages;
  HandTracker tracker;

  std::vector<DetectedHand> next(int maxHands = 2) { return tracker.detect(stages, frame, maxHands); }
  static float centreX(const DetectedHand& hand) { return hand.joints[9].x * width; }
};

TEST_F(Tracking, AHandFoundOnceIsFollowedByTheLandmarkModelAlone) {
  stages.scene = {{100, 130, 60, 0.9f}};
  ASSERT_EQ(next().size(), 1u);
  ASSERT_EQ(stages.palmCalls, 1);
  // It moves a little every frame and is found every frame; the palm model
  // runs only every palmInterval frames, to look for a second hand.
  for (int frame = 1; frame <= 2 * HandTracker::palmInterval; ++frame) {
    stages.scene[0].x += 8;
    auto hands = next();
    ASSERT_EQ(hands.size(), 1u) << "frame " << frame;
    EXPECT_NEAR(centreX(hands[0]), stages.scene[0].x, 0.5f);
    EXPECT_FLOAT_EQ(hands[0].palmScore, 0.9f);
  }
  EXPECT_EQ(stages.palmCalls, 3);
  // Asked for one hand only, it never looks for another.
  for (int frame = 0; frame < 2 * HandTracker::palmInterval; ++frame) {
    ASSERT_EQ(next(1).size(), 1u);
  }
  EXPECT_EQ(stages.palmCalls, 3);
}

TEST_F(Tracking, TwoFollowedHandsNeedNoPalmModel) {
  stages.scene = {{100, 130, 60, 0.8f}, {350, 140, 70, 0.95f}};
  auto first = next();
  ASSERT_EQ(first.size(), 2u);
  for (int frame = 0; frame < 3 * HandTracker::palmInterval; ++frame) {
    stages.scene[0].y -= 3;
    stages.scene[1].y += 3;
    auto hands = next();
    ASSERT_EQ(hands.size(), 2u);
    // In the order first found, each with the score of its palm.
    EXPECT_NEAR(centreX(hands[0]), 100, 0.5f);
    EXPECT_FLOAT_EQ(hands[0].palmScore, 0.8f);
    EXPECT_NEAR(centreX(hands[1]), 350, 0.5f);
  }
  EXPECT_EQ(stages.palmCalls, 1);
  EXPECT_EQ(stages.landmarkCalls, 2 + 2 * 3 * HandTracker::palmInterval);
}

TEST_F(Tracking, AHandThatLeavesBringsThePalmModelBackInTheSameFrame) {
  stages.scene = {{100, 130, 60, 0.9f}};
  ASSERT_EQ(next().size(), 1u);
  // Gone, and another hand came into view elsewhere: found in this frame.
  stages.scene = {{380, 120, 60, 0.7f}};
  auto hands = next();
  ASSERT_EQ(hands.size(), 1u);
  EXPECT_NEAR(centreX(hands[0]), 380, 0.5f);
  EXPECT_EQ(stages.palmCalls, 2);
  // Gone too: nothing, and the palm model runs on every frame from now on.
  stages.scene.clear();
  EXPECT_TRUE(next().empty());
  EXPECT_TRUE(next().empty());
  EXPECT_EQ(stages.palmCalls, 4);
}

TEST_F(Tracking, AHandHiddenBehindTheOtherIsFoundAgainWhenItReappears) {
  stages.scene = {{100, 130, 60, 0.9f}, {300, 130, 60, 0.8f}};
  ASSERT_EQ(next().size(), 2u);
  // The second hand moves next to the first, followed all the way...
  while (stages.scene[1].x > 150) {
    stages.scene[1].x -= 25;
    ASSERT_EQ(next().size(), 2u) << "at " << stages.scene[1].x;
  }
  // ...and behind it: its region now shows the first hand, which must not
  // be reported twice.
  stages.scene.pop_back();
  const int palmCalls = stages.palmCalls;
  auto hidden = next();
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_NEAR(centreX(hidden[0]), 100, 0.5f);
  EXPECT_EQ(stages.palmCalls, palmCalls + 1);
  // It comes out again: found within palmInterval frames.
  stages.scene.push_back({320, 150, 60, 0.8f});
  size_t found = 0;
  for (int frame = 0; frame < HandTracker::palmInterval && found < 2; ++frame) {
    found = next().size();
  }
  EXPECT_EQ(found, 2u);
}

// A palm that the landmark model does not confirm is neither reported nor
// followed, and does not keep a real hand from being reported.
TEST_F(Tracking, APalmTheLandmarkModelRejectsIsNoHand) {
  stages.phantoms = {{240, 135, 60, 0.99f}, {400, 60, 40, 0.98f}};
  EXPECT_TRUE(next().empty());
  stages.scene = {{100, 130, 60, 0.6f}};
  auto hands = next();
  ASSERT_EQ(hands.size(), 1u);
  EXPECT_NEAR(centreX(hands[0]), 100, 0.5f);
  for (const DetectedHand& hand : next()) {
    EXPECT_GE(hand.presence, HandTracker::presenceThreshold);
  }
}

TEST_F(Tracking, ResetStartsOverWithThePalmModel) {
  stages.scene = {{100, 130, 60, 0.9f}};
  ASSERT_EQ(next().size(), 1u);
  tracker.reset();
  ASSERT_EQ(next().size(), 1u);
  EXPECT_EQ(stages.palmCalls, 2);
  EXPECT_EQ(tracker.palmPasses(), 2u);
}

// The region around a hand turns with it: the hand's square turned by an
// angle gives the same region turned by that angle (clockwise on the
// screen, as the palms' regions are): twice the square's side, its centre a
// tenth of the side toward the fingers.
TEST(HandRegionAround, FollowsTheHandsTurn) {
  const float cx = 200, cy = 120, size = 80;
  const DetectedHand upright = handAt(cx, cy, size);
  const float pi = std::numbers::pi_v<float>;
  for (float angle : {0.0f, pi / 2, -pi / 2, 3 * pi / 4, -0.3f}) {
    // Turn every point about (cx, cy + 10), off the hand's centre.
    const float px = cx, py = cy + 10;
    DetectedHand turned = upright;
    for (auto& joint : turned.joints) {
      float dx = joint.x * width - px;
      float dy = joint.y * height - py;
      joint = {(px + dx * std::cos(angle) - dy * std::sin(angle)) / width,
               (py + dx * std::sin(angle) + dy * std::cos(angle)) / height};
    }
    HandRegion region = HandTracker::regionAround(turned, width, height);
    EXPECT_NEAR(std::remainder(region.rotation - angle, 2 * pi), 0.0f, 1e-4f) << angle;
    // The region's centre, 10 + 8 pixels above the turning point before the turn.
    EXPECT_NEAR(region.centreX, px + 18 * std::sin(angle), 1e-2f) << angle;
    EXPECT_NEAR(region.centreY, py - 18 * std::cos(angle), 1e-2f) << angle;
    EXPECT_NEAR(region.size, 2 * size, 1e-2f) << angle;
  }
}

} // namespace
