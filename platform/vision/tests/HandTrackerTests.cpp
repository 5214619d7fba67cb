#include "platform/vision/HandTracker.h"

#include <algorithm>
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
// middle, the finger bases straight above it at the centre, the other
// points spread over the square (the palm's and finger bases' points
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
  // The index and ring fingers' bases either side of the middle one's.
  hand.joints[5] = {(x - size / 4) / width, y / height};
  hand.joints[13] = {(x + size / 4) / width, y / height};
  hand.presence = presence;
  return hand;
}

// Scripted models over a scene of hands: the palm model finds every hand in
// view whose centre lies in the searched view, best first; the landmark
// model finds the hand nearest the middle of the region when one is inside
// it, and otherwise reports a hand that is not there (low presence).
// `drift` moves the points it reads by that share of the region's side
// downward, as a real model drifts along a forearm when fed its own region
// back.
class SceneStages final : public HandStages {
public:
  struct Hand {
    float x, y, size, score;
  };
  std::vector<Hand> scene;
  std::vector<Hand> phantoms; // palms found where there is no hand, best of all
  float palmRegion = 2;       // palm regions' side over the hand's
  float palmTurn = 0;         // how far palm regions are turned (radians)
  float drift = 0;
  int palmCalls = 0;
  int landmarkCalls = 0;
  std::vector<ImageSquare> views;

  std::vector<HandRegion> palms(const PixelBuffer&, const ImageSquare& view, float minScore) override {
    ++palmCalls;
    views.push_back(view);
    std::vector<HandRegion> found;
    auto add = [&](const Hand& h) {
      if (h.x >= view.left && h.x <= view.left + view.side && h.y >= view.top && h.y <= view.top + view.side &&
          h.score >= minScore) {
        found.push_back({h.x, h.y, palmRegion * h.size, palmTurn, h.score});
      }
    };
    std::for_each(phantoms.begin(), phantoms.end(), add);
    std::for_each(scene.begin(), scene.end(), add);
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
    DetectedHand hand = handAt(nearest->x, nearest->y + drift * region.size, nearest->size);
    // Every hand here is a right hand, taken for a left one when read from
    // a region turned far from its own turn (upright).
    hand.handedness = std::abs(region.rotation) < 0.3f ? DetectedHand::Handedness::right
                                                       : DetectedHand::Handedness::left;
    return hand;
  }
};

constexpr double frameSeconds = 1.0 / 30;
// Frames from one search to the next with no hand followed.
const int framesPerIdleSearch = static_cast<int>(std::ceil(HandTracker::idleSearchSeconds / frameSeconds - 1e-9));

struct Tracking : testing::Test {
  PixelBuffer frame{static_cast<int>(width), static_cast<int>(height)};
  SceneStages stages;
  HandTracker tracker;
  int frames = 0;

  std::vector<DetectedHand> next(int maxHands = 2) {
    return tracker.detect(stages, frame, maxHands, frameSeconds * frames++);
  }
  static float centreX(const DetectedHand& hand) { return hand.joints[9].x * width; }
};

TEST_F(Tracking, AHandFoundOnceIsFollowedByTheLandmarkModelAlone) {
  stages.scene = {{100, 130, 60, 0.9f}};
  ASSERT_EQ(next().size(), 1u);
  const ImageSquare whole = ImageSquare::around(static_cast<int>(width), static_cast<int>(height));
  ASSERT_EQ(std::count(stages.views.begin(), stages.views.end(), whole), 1);
  const size_t firstFrame = stages.views.size();
  // It moves a little every frame and is found every frame; the palm model
  // looks for a second hand every moreHandsSearchSeconds (in the whole
  // frame or a view of the cycle).
  for (int frame = 1; frame <= 30; ++frame) {
    stages.scene[0].x += 8;
    auto hands = next();
    ASSERT_EQ(hands.size(), 1u) << "frame " << frame;
    EXPECT_NEAR(centreX(hands[0]), stages.scene[0].x, 0.5f);
    EXPECT_FLOAT_EQ(hands[0].palmScore, 0.9f);
  }
  const auto searches = static_cast<int>(stages.views.size() - firstFrame);
  EXPECT_GE(searches, static_cast<int>(1.0 / HandTracker::moreHandsSearchSeconds) - 1);
  EXPECT_LE(searches, static_cast<int>(1.0 / HandTracker::moreHandsSearchSeconds) + 1);
  // Asked for one hand only, it never looks for another.
  const int before = stages.palmCalls;
  for (int frame = 0; frame < 30; ++frame) {
    ASSERT_EQ(next(1).size(), 1u);
  }
  EXPECT_EQ(stages.palmCalls, before);
}

TEST_F(Tracking, TwoFollowedHandsNeedNoPalmModel) {
  stages.scene = {{100, 130, 60, 0.8f}, {350, 140, 70, 0.95f}};
  auto first = next();
  ASSERT_EQ(first.size(), 2u);
  const int searched = stages.palmCalls;
  for (int frame = 0; frame < 30; ++frame) {
    stages.scene[0].y -= 3;
    stages.scene[1].y += 3;
    auto hands = next();
    ASSERT_EQ(hands.size(), 2u);
    // In the order first found, each with the score of its palm.
    EXPECT_NEAR(centreX(hands[0]), 100, 0.5f);
    EXPECT_FLOAT_EQ(hands[0].palmScore, 0.8f);
    EXPECT_NEAR(centreX(hands[1]), 350, 0.5f);
  }
  EXPECT_EQ(stages.palmCalls, searched);
  // Each read three times when found (from its palm, from its own points,
  // and from around them three times as large, which shows no more of it).
  EXPECT_EQ(stages.landmarkCalls, 2 * 3 + 2 * 30);
}

// With no hand in view the palm model runs at the idle pace: the whole frame
// on every wholeFrameEvery-th search, a view of the cycle on the others; a
// hand that comes into view is reported within as many idle intervals plus
// a frame.
TEST_F(Tracking, WithNoHandTheSearchIsPacedAndAHandThatAppearsIsFoundAtOnce) {
  for (int frame = 0; frame < 30; ++frame) {
    ASSERT_TRUE(next().empty());
  }
  const ImageSquare whole = ImageSquare::around(static_cast<int>(width), static_cast<int>(height));
  const int searches = (30 + framesPerIdleSearch - 1) / framesPerIdleSearch;
  const int every = static_cast<int>(HandTracker::wholeFrameEvery);
  EXPECT_EQ(std::count(stages.views.begin(), stages.views.end(), whole), (searches + every - 1) / every);
  EXPECT_EQ(stages.palmCalls, searches);

  // Wherever the search cycle stands, a hand that appears is found within
  // the whole frame's interval.
  for (int shift = 0; shift < 4; ++shift) {
    stages.scene.clear();
    for (int frame = 0; frame < shift + 3; ++frame) {
      next();
    }
    stages.scene = {{300, 150, 60, 0.9f}};
    int waited = 0;
    while (next().empty() && waited < 10) {
      ++waited;
    }
    EXPECT_LE((waited + 1) * frameSeconds, every * HandTracker::idleSearchSeconds + frameSeconds) << "shift " << shift;
  }
}

// A hand too small for the whole frame's view is found by the cycle's
// closer views, wherever it is, within one turn of the cycle.
TEST_F(Tracking, TheCycleReachesHandsOnlyItsOtherViewsShow) {
  const std::vector<ImageSquare> cycle = HandTracker::searchCycle(static_cast<int>(width), static_cast<int>(height));
  // A hand seen only where the closer views look: palms found in views no
  // larger than a closer one.
  class Picky final : public HandStages {
  public:
    Picky(SceneStages& scene, float largest) : scene_(scene), largest_(largest) {}
    std::vector<HandRegion> palms(const PixelBuffer& image, const ImageSquare& view, float minScore) override {
      return view.side <= largest_ ? scene_.palms(image, view, minScore) : std::vector<HandRegion>{};
    }
    DetectedHand landmarks(const PixelBuffer& image, const HandRegion& region) override {
      return scene_.landmarks(image, region);
    }

  private:
    SceneStages& scene_;
    float largest_;
  };
  const int turn = static_cast<int>(cycle.size() * HandTracker::wholeFrameEvery) * framesPerIdleSearch + 2;
  for (auto [x, y] : {std::pair{20.0f, 20.0f}, std::pair{460.0f, 250.0f}, std::pair{240.0f, 135.0f}}) {
    tracker.reset();
    stages.scene = {{x, y, 20, 0.9f}};
    Picky picky(stages, HandTracker::closeViewShare * height + 1);
    int found = -1;
    for (int i = 0; i < turn && found < 0; ++i) {
      if (!tracker.detect(picky, frame, 2, frameSeconds * frames++).empty()) {
        found = i;
      }
    }
    EXPECT_GE(found, 0) << x << "," << y;
  }
}

TEST(HandSearchCycle, TheCloserViewsHoldEveryHandATenthOfTheFrameTall) {
  for (auto [w, h] : {std::pair{960, 540}, std::pair{480, 270}, std::pair{640, 480}, std::pair{540, 960}}) {
    const float hand = static_cast<float>(std::min(w, h)) / 10;
    std::vector<ImageSquare> closer;
    for (const ImageSquare& view : HandTracker::searchCycle(w, h)) {
      if (view.side < static_cast<float>(std::min(w, h))) {
        closer.push_back(view);
        EXPECT_GE(view.left, -0.5f);
        EXPECT_GE(view.top, -0.5f);
        EXPECT_LE(view.left + view.side, static_cast<float>(w) + 0.5f);
        EXPECT_LE(view.top + view.side, static_cast<float>(h) + 0.5f);
      }
    }
    for (float y = 0; y + hand <= static_cast<float>(h); y += hand / 4) {
      for (float x = 0; x + hand <= static_cast<float>(w); x += hand / 4) {
        EXPECT_TRUE(std::any_of(closer.begin(), closer.end(), [&](const ImageSquare& v) {
          return x >= v.left - 0.5f && y >= v.top - 0.5f && x + hand <= v.left + v.side + 0.5f &&
                 y + hand <= v.top + v.side + 0.5f;
        })) << w << "x" << h << " at " << x << "," << y;
      }
    }
    if (w == 960) {
      EXPECT_EQ(closer.size(), 6u); // 3 x 2 on a 16:9 frame
    }
  }
}

// A feed skips the frames passesOver() names without handing them over, so
// it must name exactly those the tracker would run no model on: idle frames
// between searches, but not a frame time that goes back or is missing, the
// frame a search falls due (its edge computed as the pacing computes it), a
// followed hand's frames or the frame it is lost in.
TEST_F(Tracking, WhatItPassesOverIsExactlyTheFramesItRunsNoModelOn) {
  struct Step {
    double seconds;
    bool handInView;
  };
  std::vector<Step> steps;
  for (int i = 0; i < 8; ++i) {
    steps.push_back({i * frameSeconds, false});
  }
  steps.push_back({2 * frameSeconds, false}); // time went back
  steps.push_back({3 * frameSeconds, false});
  steps.push_back({std::nan(""), false});
  steps.push_back({4 * frameSeconds, false});
  steps.push_back({4 * frameSeconds + HandTracker::idleSearchSeconds, false});
  for (int i = 10; i < 30; ++i) {
    steps.push_back({i * frameSeconds, i >= 14 && i < 22});
  }
  int passedOver = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const bool predicted = tracker.passesOver().holds(steps[i].seconds);
    stages.scene.clear();
    if (steps[i].handInView) {
      stages.scene = {{300, 150, 60, 0.9f}};
    }
    const int calls = stages.palmCalls + stages.landmarkCalls;
    const std::vector<DetectedHand> hands = tracker.detect(stages, frame, 2, steps[i].seconds);
    const bool ranNone = stages.palmCalls + stages.landmarkCalls == calls;
    EXPECT_EQ(predicted, ranNone) << "step " << i << " at " << steps[i].seconds;
    if (predicted) {
      EXPECT_TRUE(hands.empty()) << "step " << i;
      ++passedOver;
    }
  }
  // Some frames were passed over in each stretch without a hand.
  EXPECT_GE(passedOver, 8);
}

TEST_F(Tracking, AHandThatLeavesBringsThePalmModelBackInTheSameFrame) {
  stages.scene = {{100, 130, 60, 0.9f}};
  ASSERT_EQ(next(1).size(), 1u);
  // Gone, and another hand came into view elsewhere: found in this frame.
  stages.scene = {{380, 120, 60, 0.7f}};
  auto hands = next(1);
  ASSERT_EQ(hands.size(), 1u);
  EXPECT_NEAR(centreX(hands[0]), 380, 0.5f);
  const ImageSquare whole = ImageSquare::around(static_cast<int>(width), static_cast<int>(height));
  EXPECT_EQ(std::count(stages.views.begin(), stages.views.end(), whole), 2);
}

// A model that drifts a little when fed its own region back (a still hand
// read 2% of a region lower each time) must not walk the region down the
// forearm: the hand's points stay put frame after frame.
TEST_F(Tracking, AStillHandStaysStill) {
  stages.scene = {{200, 120, 60, 0.9f}};
  stages.drift = 0.02f;
  ASSERT_EQ(next(1).size(), 1u);
  const float wristY = next(1).at(0).joints[0].y * height;
  for (int frame = 0; frame < 30; ++frame) {
    auto hands = next(1);
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_NEAR(hands[0].joints[0].y * height, wristY, 3.0f) << "frame " << frame;
  }
  // A hand that really moves is followed.
  for (int frame = 0; frame < 10; ++frame) {
    stages.scene[0].x += 10;
    auto hands = next(1);
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_NEAR(centreX(hands[0]), stages.scene[0].x, 0.5f);
  }
}

// A palm found again where a hand is followed is that hand, even when its
// region is much larger than the followed one (a palm box whose region
// holds the hand with room to spare).
TEST_F(Tracking, APalmFoundWhereAHandIsFollowedIsThatHand) {
  stages.scene = {{200, 130, 60, 0.9f}};
  stages.palmRegion = 3.6f;
  for (int frame = 0; frame < 60; ++frame) {
    ASSERT_EQ(next().size(), 1u) << "frame " << frame;
  }
  EXPECT_GT(stages.palmCalls, 5);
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
  // It comes out again: found within the search interval for more hands.
  stages.scene.push_back({320, 150, 60, 0.8f});
  size_t found = 0;
  int waited = 0;
  for (; found < 2 && waited < 30; ++waited) {
    found = next().size();
  }
  EXPECT_EQ(found, 2u);
  EXPECT_LE((waited - 1) * frameSeconds, HandTracker::moreHandsSearchSeconds + frameSeconds);
}

// A palm that the landmark model does not confirm is neither reported nor
// followed, and does not keep a real hand from being reported.
TEST_F(Tracking, APalmTheLandmarkModelRejectsIsNoHand) {
  stages.phantoms = {{240, 135, 60, 0.99f}, {400, 60, 40, 0.98f}};
  EXPECT_TRUE(next().empty());
  stages.scene = {{100, 130, 60, 0.6f}};
  std::vector<DetectedHand> hands;
  for (int frame = 0; frame < 3 && hands.empty(); ++frame) {
    hands = next();
  }
  ASSERT_EQ(hands.size(), 1u);
  EXPECT_NEAR(centreX(hands[0]), 100, 0.5f);
  for (const DetectedHand& hand : next()) {
    EXPECT_GE(hand.presence, HandTracker::presenceThreshold);
  }
}

// A palm small in the view it was found in, or a near miss, is looked at
// again from closer (once per view searched), and the palm found there
// stands for it: a small palm the model is unsure of from afar is found,
// one it is sure of only from afar is kept. Large palms the model is sure
// of, and what is hardly a palm, get no closer look. The hand is reported
// from its own points' region, turned as they are, not as the palm's
// keypoints turned it.
TEST_F(Tracking, ASmallPalmIsLookedAtFromCloserAndReadTurnedAsItsPoints) {
  // Palms score `far` in views larger than `near` pixels, `close` in others.
  class Distance final : public HandStages {
  public:
    Distance(SceneStages& scene, float near, float far, float close)
        : scene_(scene), near_(near), far_(far), close_(close) {}
    std::vector<HandRegion> palms(const PixelBuffer& image, const ImageSquare& view, float minScore) override {
      std::vector<HandRegion> found = scene_.palms(image, view, 0);
      for (HandRegion& palm : found) {
        palm.score = view.side > near_ ? far_ : close_;
      }
      std::erase_if(found, [&](const HandRegion& palm) { return palm.score < minScore; });
      return found;
    }
    DetectedHand landmarks(const PixelBuffer& image, const HandRegion& region) override {
      return scene_.landmarks(image, region);
    }

  private:
    SceneStages& scene_;
    float near_, far_, close_;
  };
  struct Case {
    const char* what;
    float size; // of the hands (their palm regions twice that)
    float far, close;
    size_t found;
    size_t closerLooks;
  };
  const Case cases[] = {
      // The second hand, as unsure, waits for another search.
      {"small, unsure from afar, sure from closer", 30, 0.4f, 0.8f, 1, 1},
      {"small, sure from afar and from closer", 30, 0.7f, 0.8f, 2, 1},
      {"small, sure from afar only", 30, 0.7f, 0.4f, 2, 1},
      // The landmark model decides.
      {"small, unsure from afar and from closer", 30, 0.4f, 0.4f, 1, 1},
      {"small, hardly a palm from afar", 30, 0.1f, 0.8f, 0, 0},
      // A near miss is looked at from closer as a small palm is.
      {"large, unsure from afar", 130, 0.4f, 0.8f, 1, 1},
      {"large, sure from afar", 130, 0.7f, 0.4f, 2, 0},
  };
  const ImageSquare whole = ImageSquare::around(static_cast<int>(width), static_cast<int>(height));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tracker.reset();
    stages.views.clear();
    stages.scene = {{150, 120, c.size, 0.8f}, {350, 150, c.size, 0.8f}};
    stages.palmTurn = 0.6f;
    Distance distance(stages, whole.side / 2, c.far, c.close);
    const std::vector<DetectedHand> hands = tracker.detect(distance, frame, 2, 0);
    ASSERT_EQ(hands.size(), c.found);
    ASSERT_EQ(stages.views.size(), 1 + c.closerLooks);
    if (c.closerLooks > 0) {
      // Around the best palm, its region and a half, but not under a sixth
      // of the frame's long side.
      const ImageSquare closer = stages.views[1];
      EXPECT_FLOAT_EQ(closer.side, std::max(1.5f * 2 * c.size, width / 6));
      EXPECT_FLOAT_EQ(closer.left + closer.side / 2, 150);
      EXPECT_FLOAT_EQ(closer.top + closer.side / 2, 120);
    }
    for (const DetectedHand& hand : hands) {
      EXPECT_EQ(hand.handedness, DetectedHand::Handedness::right);
    }
  }
}

// A small palm that is no hand (a face, a fist) is looked at from closer
// once, then not again at that place for a while, whichever view finds it.
TEST_F(Tracking, AFruitlessCloserLookIsNotRepeatedForAWhile) {
  stages.phantoms = {{150, 120, 30, 0.4f}};
  const float closerSide = std::max(1.5f * 2 * 30, width / 6);
  auto closerLooks = [&] {
    return std::count_if(stages.views.begin(), stages.views.end(),
                         [&](const ImageSquare& view) { return view.side == closerSide; });
  };
  const int perSecond = 30;
  for (int frame = 0; frame < perSecond * HandTracker::fruitlessLookSeconds; ++frame) {
    ASSERT_TRUE(next().empty());
  }
  EXPECT_EQ(closerLooks(), 1);
  for (int frame = 0; frame < perSecond * HandTracker::fruitlessLookSeconds; ++frame) {
    ASSERT_TRUE(next().empty());
  }
  EXPECT_EQ(closerLooks(), 2);
  // A hand there, small and sure, is found at the next search.
  stages.scene = {{150, 120, 30, 0.8f}};
  std::vector<DetectedHand> hands;
  for (int frame = 0; frame < 3 && hands.empty(); ++frame) {
    hands = next();
  }
  EXPECT_EQ(hands.size(), 1u);
}

// A palm the landmark model turned down (a face, a fist close by) is not
// read again at that place for a while, unless it scores clearly better
// there than it did: a hand raised where it was.
TEST_F(Tracking, ARejectedPalmIsNotReadAgainForAWhile) {
  stages.phantoms = {{240, 135, 300, 0.6f}}; // large: read without a closer look
  auto idle = [&](int frames) {
    for (int frame = 0; frame < frames; ++frame) {
      ASSERT_TRUE(next().empty());
    }
  };
  const int halfSecond = static_cast<int>(HandTracker::fruitlessLookSeconds * 15);
  idle(halfSecond);
  EXPECT_EQ(stages.landmarkCalls, 1);
  stages.phantoms[0].score = 0.65f; // a little better is still that palm
  idle(halfSecond);
  EXPECT_EQ(stages.landmarkCalls, 1);
  idle(halfSecond);
  EXPECT_EQ(stages.landmarkCalls, 2); // read again once the while is over
  // A hand raised there scores clearly better, and is read at the next
  // search of the whole frame.
  stages.phantoms.clear();
  stages.scene = {{240, 135, 300, 0.9f}};
  std::vector<DetectedHand> hands;
  const int searches = static_cast<int>(HandTracker::wholeFrameEvery);
  for (int frame = 0; frame < searches * framesPerIdleSearch && hands.empty(); ++frame) {
    hands = next();
  }
  EXPECT_EQ(hands.size(), 1u);
}

// A frame time that goes back (another camera) or is unknown starts over:
// the search is due at once.
TEST_F(Tracking, ResetOrAFrameTimeThatGoesBackStartsOverWithTheWholeFrame) {
  ASSERT_TRUE(tracker.detect(stages, frame, 2, 10.0).empty());
  stages.scene = {{100, 130, 60, 0.9f}};
  EXPECT_EQ(tracker.detect(stages, frame, 2, 10.01).size(), 0u); // not due yet
  EXPECT_EQ(tracker.palmPasses(), 1u);
  EXPECT_EQ(tracker.detect(stages, frame, 2, 3.0).size(), 1u); // time went back
  tracker.reset();
  EXPECT_EQ(tracker.detect(stages, frame, 2, 3.01).size(), 1u);
  const uint64_t passes = tracker.palmPasses();
  stages.scene.push_back({350, 130, 60, 0.8f});
  EXPECT_EQ(tracker.detect(stages, frame, 2, std::nan("")).size(), 2u);
  EXPECT_GT(tracker.palmPasses(), passes);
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
