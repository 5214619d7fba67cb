#include "platform/vision/HandTracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace lanternfly::platform {

namespace {
constexpr int wristJoint = 0;
constexpr int indexBaseJoint = 5;
constexpr int middleBaseJoint = 9;
constexpr int ringBaseJoint = 13;
constexpr int littleBaseJoint = 17;
// The region around a hand: the box of the points of its palm and finger
// bases in the hand's own frame (the fingertips are left out: they move
// most, and where one hand covers another they jump between the two),
// moved a tenth of its height toward the fingers and enlarged to hold the
// stretched fingers and the hand's movement until the next frame.
constexpr int regionJoints[] = {0, 1, 2, 3, 5, 6, 9, 10, 13, 14, 17, 18};
constexpr float regionShift = -0.1f;
constexpr float regionScale = 2.0f;

bool coversAny(const HandRegion& region, const std::vector<HandRegion>& others) {
  return std::any_of(others.begin(), others.end(), [&](const HandRegion& other) {
    return HandTracker::cover(region, other) > HandTracker::sameHandOverlap;
  });
}

bool overlapsAny(const HandRegion& region, const std::vector<HandRegion>& others) {
  return std::any_of(others.begin(), others.end(), [&](const HandRegion& other) {
    return HandTracker::overlap(region, other) > HandTracker::sameHandOverlap;
  });
}

// Whether no finger but the thumb is raised: a raised finger's tip lies
// nearly twice as far from the wrist as its knuckle, a folded one's about as
// far (a hand read on folded fingers alone crams its points together, so
// that which joint lies further out says little).
bool allFolded(const DetectedHand& hand) {
  const DetectedHand::Joint& wrist = hand.joints[wristJoint];
  auto reach = [&](int joint) {
    const DetectedHand::Joint& j = hand.joints[static_cast<size_t>(joint)];
    return std::hypot(j.x - wrist.x, j.y - wrist.y);
  };
  constexpr int knuckles[] = {indexBaseJoint, middleBaseJoint, ringBaseJoint, littleBaseJoint};
  constexpr float raisedReach = 1.4f;
  return std::none_of(std::begin(knuckles), std::end(knuckles),
                      [&](int knuckle) { return reach(knuckle + 3) >= raisedReach * reach(knuckle); });
}

// Whether `now` lies so close to `before` that the hand has not moved.
bool barelyMoved(const HandRegion& before, const HandRegion& now) {
  const float shift = std::hypot(now.centreX - before.centreX, now.centreY - before.centreY);
  const float turn = std::abs(std::remainder(now.rotation - before.rotation, 2 * std::numbers::pi_v<float>));
  return shift <= HandTracker::stillShift * before.size && now.size <= before.size * HandTracker::stillScale &&
         now.size * HandTracker::stillScale >= before.size && turn <= HandTracker::stillTurn;
}
} // namespace

HandRegion HandTracker::regionAround(const DetectedHand& hand, float width, float height) {
  auto at = [&](int joint) {
    const DetectedHand::Joint& j = hand.joints[static_cast<size_t>(joint)];
    return std::pair{j.x * width, j.y * height};
  };
  auto [wx, wy] = at(wristJoint);
  // The hand points from the wrist toward its finger bases: the middle
  // finger's, averaged with the mean of the index and ring fingers' (steadier
  // than one point while the fingers bend).
  auto [ix, iy] = at(indexBaseJoint);
  auto [mx, my] = at(middleBaseJoint);
  auto [rx, ry] = at(ringBaseJoint);
  const float tx = ((ix + rx) / 2 + mx) / 2;
  const float ty = ((iy + ry) / 2 + my) / 2;
  constexpr auto pi = std::numbers::pi_v<float>;
  float rotation = pi / 2 - std::atan2(-(ty - wy), tx - wx);
  rotation -= 2 * pi * std::floor((rotation + pi) / (2 * pi));
  const float sine = std::sin(rotation);
  const float cosine = std::cos(rotation);
  // The points in the hand's frame: across (cos, sin) and down (-sin, cos).
  float lowA = std::numeric_limits<float>::max(), highA = std::numeric_limits<float>::lowest();
  float lowB = lowA, highB = highA;
  for (int j : regionJoints) {
    auto [x, y] = at(j);
    float a = x * cosine + y * sine;
    float b = -x * sine + y * cosine;
    lowA = std::min(lowA, a);
    highA = std::max(highA, a);
    lowB = std::min(lowB, b);
    highB = std::max(highB, b);
  }
  const float a = (lowA + highA) / 2;
  const float b = (lowB + highB) / 2;
  HandRegion region;
  const float shifted = b + regionShift * (highB - lowB);
  region.centreX = a * cosine - shifted * sine;
  region.centreY = a * sine + shifted * cosine;
  region.size = std::max(highA - lowA, highB - lowB) * regionScale;
  region.rotation = rotation;
  return region;
}

namespace {
float intersection(const HandRegion& a, const HandRegion& b) {
  auto span = [](float centre, float size) { return std::pair{centre - size / 2, centre + size / 2}; };
  auto [ax0, ax1] = span(a.centreX, a.size);
  auto [ay0, ay1] = span(a.centreY, a.size);
  auto [bx0, bx1] = span(b.centreX, b.size);
  auto [by0, by1] = span(b.centreY, b.size);
  const float w = std::max(0.0f, std::min(ax1, bx1) - std::max(ax0, bx0));
  const float h = std::max(0.0f, std::min(ay1, by1) - std::max(ay0, by0));
  return w * h;
}
} // namespace

float HandTracker::overlap(const HandRegion& a, const HandRegion& b) {
  const float both = intersection(a, b);
  const float either = a.size * a.size + b.size * b.size - both;
  return either > 0 ? both / either : 0.0f;
}

float HandTracker::cover(const HandRegion& a, const HandRegion& b) {
  const float smaller = std::min(a.size, b.size);
  return smaller > 0 ? intersection(a, b) / (smaller * smaller) : 0.0f;
}

std::vector<ImageSquare> HandTracker::searchCycle(int width, int height) {
  const float shortSide = static_cast<float>(std::min(width, height));
  const float side = closeViewShare * shortSide;
  // Squares overlapping by a tenth of the short side at least, so that a
  // hand that tall lies wholly inside one; the first and last flush with
  // the image's edges.
  auto starts = [&](int extent) {
    std::vector<float> at;
    const float span = static_cast<float>(extent) - side;
    const int steps = span > 0 ? static_cast<int>(std::ceil(span / (side - shortSide / 10))) : 0;
    for (int i = 0; i <= steps; ++i) {
      at.push_back(steps > 0 ? span * static_cast<float>(i) / static_cast<float>(steps) : span / 2);
    }
    return at;
  };
  std::vector<ImageSquare> closer;
  for (float y : starts(height)) {
    for (float x : starts(width)) {
      closer.push_back({x, y, side});
    }
  }
  // The view from further off after every two closer views (the whole
  // frame's closer looks at near misses find most hands held up close, so
  // the closer views come first).
  const ImageSquare further = ImageSquare::around(width, height, closeUpFraction);
  std::vector<ImageSquare> cycle;
  for (size_t i = 0; i < closer.size(); ++i) {
    cycle.push_back(closer[i]);
    if (i % 2 == 1) {
      cycle.push_back(further);
    }
  }
  if (cycle.empty()) {
    cycle.push_back(further);
  }
  return cycle;
}

HandPoseDetector::PassedOver HandTracker::passesOver() const {
  if (!followed_.empty() || !lastSearchAt_) {
    return {};
  }
  return {*lastSearchAt_, idleSearchSeconds};
}

void HandTracker::reset() {
  followed_.clear();
  lastSearchAt_.reset();
  fruitless_.clear();
  cycleStep_ = 0;
  searches_ = 0;
}

HandTracker::Reading HandTracker::readNewHand(HandStages& stages, const PixelBuffer& image, const HandRegion& palm,
                                              std::vector<DetectedHand>& hands, std::vector<HandRegion>& next) {
  const auto width = static_cast<float>(image.width());
  const auto height = static_cast<float>(image.height());
  DetectedHand hand = stages.landmarks(image, palm);
  if (!(hand.presence >= presenceThreshold)) {
    return Reading::noHand; // a palm the landmark model does not confirm
  }
  HandRegion around = regionAround(hand, width, height);
  // Read once more from the region the hand's own points give, turned as
  // they say, as every following frame reads it: the palm model's keypoints
  // turn a small palm's region by tens of degrees, and the landmark model
  // may then take the hand for the other one. The second reading decides.
  DetectedHand again = stages.landmarks(image, around);
  if (again.presence >= presenceThreshold) {
    hand = again;
    around = regionAround(again, width, height);
  }
  // A victory sign or a pointing hand held up close gives palms on its
  // folded fingers or its knuckles alone, and read there it is a small hand
  // or fist. From a region several times as large around it, turned as it
  // is and upright, more of the hand shows if there is more; a few steps
  // out the whole hand does.
  for (int step = 0; step < wholeHandSteps; ++step) {
    bool grew = false;
    for (float rotation : {around.rotation, 0.0f}) {
      HandRegion wider = around;
      wider.size *= wholeHandLookScale;
      wider.rotation = rotation;
      const DetectedHand outer = stages.landmarks(image, wider);
      if (!(outer.presence >= presenceThreshold)) {
        continue;
      }
      const HandRegion outerAround = regionAround(outer, width, height);
      grew = outerAround.size >= wholeHandShare * around.size || (allFolded(hand) && !allFolded(outer));
      if (grew) {
        const DetectedHand settled = stages.landmarks(image, outerAround);
        if (settled.presence >= presenceThreshold) {
          hand = settled;
          around = regionAround(settled, width, height);
        } else {
          hand = outer;
          around = outerAround;
        }
      }
      break;
    }
    if (!grew) {
      break;
    }
  }
  hand.palmScore = palm.score;
  around.score = palm.score;
  if (coversAny(around, next)) {
    return Reading::followedAlready;
  }
  hands.push_back(hand);
  next.push_back(around);
  return Reading::added;
}

void HandTracker::search(HandStages& stages, const PixelBuffer& image, const ImageSquare& view, double frameSeconds,
                         size_t most, std::vector<DetectedHand>& hands, std::vector<HandRegion>& next) {
  ++palmPasses_;
  bool lookedCloser = false;
  for (const HandRegion& palm : stages.palms(image, view, closerLookScore)) {
    if (hands.size() >= most) {
      break;
    }
    if (coversAny(palm, next)) {
      continue; // a hand followed already
    }
    const bool small = palm.size < smallPalmShare * view.side;
    bool lookedAtBefore = false;
    bool turnedDown = false;
    for (const FruitlessLook& look : fruitless_) {
      if (overlap(palm, look.palm) > sameHandOverlap) {
        lookedAtBefore = lookedAtBefore || !look.read;
        turnedDown = turnedDown || (look.read && palm.score <= look.palm.score + fruitlessScoreMargin);
      }
    }
    if (turnedDown) {
      continue;
    }
    const bool sure = palm.score >= palmScore;
    if (lookedCloser || (!small && sure) || lookedAtBefore) {
      if (sure && readNewHand(stages, image, palm, hands, next) == Reading::noHand) {
        fruitless_.push_back({palm, frameSeconds, true});
      }
      continue;
    }
    // Small in this view, or nearly a palm: its keypoints, and so its
    // region's turn and size, are unsure, and so is its score. From closer
    // the model sees it better; the closer palm stands for it.
    lookedCloser = true;
    if (!lookCloser(stages, image, palm, hands, next)) {
      fruitless_.push_back({palm, frameSeconds});
    }
  }
}

bool HandTracker::lookCloser(HandStages& stages, const PixelBuffer& image, const HandRegion& palm,
                             std::vector<DetectedHand>& hands, std::vector<HandRegion>& next) {
  const float least = closerLookShare * static_cast<float>(std::max(image.width(), image.height()));
  // Squares around the palm, and once around a palm found in one of them
  // that the landmark model did not take (its region, from afar, may be
  // several times the hand's size and well off it; from closer it lies on
  // the hand, though still turned or sized unsurely).
  struct Look {
    HandRegion around;
    float regions;
  };
  std::vector<Look> looks{{palm, closerLookRegions}, {palm, closestLookRegions}};
  bool refined = false;
  float lastSide = 0;
  for (size_t i = 0; i < looks.size(); ++i) {
    const Look look = looks[i];
    const float side = std::max(look.regions * look.around.size, least);
    if (i > 0 && side == lastSide && look.around.centreX == looks[i - 1].around.centreX &&
        look.around.centreY == looks[i - 1].around.centreY) {
      continue; // the same square again
    }
    lastSide = side;
    const ImageSquare square{look.around.centreX - side / 2, look.around.centreY - side / 2, side};
    ++palmPasses_;
    const std::vector<HandRegion> closer = stages.palms(image, square, closerLookScore);
    if (closer.empty() || coversAny(closer.front(), next)) {
      continue;
    }
    if (readNewHand(stages, image, closer.front(), hands, next) == Reading::added) {
      return true;
    }
    if (!refined) {
      refined = true;
      looks.insert(looks.begin() + static_cast<std::ptrdiff_t>(i) + 1, Look{closer.front(), closerLookRegions});
    }
  }
  return palm.score >= palmScore && readNewHand(stages, image, palm, hands, next) == Reading::added;
}

std::vector<DetectedHand> HandTracker::detect(HandStages& stages, const PixelBuffer& image, int maxHands,
                                              double frameSeconds) {
  const auto most = static_cast<size_t>(std::max(0, maxHands));
  const auto width = static_cast<float>(image.width());
  const auto height = static_cast<float>(image.height());
  if (followed_.size() > most) {
    followed_.resize(most);
  }
  std::vector<DetectedHand> hands;
  std::vector<HandRegion> next;
  bool lost = false;
  for (const HandRegion& region : followed_) {
    DetectedHand hand = stages.landmarks(image, region);
    HandRegion around = regionAround(hand, width, height);
    if (!(hand.presence >= presenceThreshold) || overlapsAny(around, next)) {
      lost = true;
      continue;
    }
    if (barelyMoved(region, around)) {
      around = region;
    }
    around.score = region.score;
    hand.palmScore = region.score;
    hands.push_back(hand);
    next.push_back(around);
  }
  if (image.width() != cycleWidth_ || image.height() != cycleHeight_) {
    cycle_ = searchCycle(image.width(), image.height());
    cycleWidth_ = image.width();
    cycleHeight_ = image.height();
    cycleStep_ = 0;
    fruitless_.clear();
  }
  // Fruitless closer looks are forgotten in time, and at once where the
  // frame time does not follow theirs (another camera, or none given).
  std::erase_if(fruitless_, [&](const FruitlessLook& look) {
    return !(frameSeconds >= look.at) || frameSeconds - look.at >= fruitlessLookSeconds;
  });
  if (hands.size() < most) {
    const double interval = hands.empty() ? idleSearchSeconds : moreHandsSearchSeconds;
    // A frame time that does not follow the last search's (another camera,
    // or none given) counts as due.
    const bool fresh = !lastSearchAt_ || !(frameSeconds >= *lastSearchAt_);
    const bool due = fresh || frameSeconds - *lastSearchAt_ >= interval;
    if (fresh) {
      searches_ = 0; // a new sequence starts with the whole frame
    }
    if (lost || due) {
      if (searches_++ % wholeFrameEvery == 0 || lost) {
        search(stages, image, ImageSquare::around(image.width(), image.height()), frameSeconds, most, hands, next);
      } else {
        search(stages, image, cycle_[cycleStep_], frameSeconds, most, hands, next);
        cycleStep_ = (cycleStep_ + 1) % cycle_.size();
      }
      lastSearchAt_ = frameSeconds;
    }
  }
  followed_ = std::move(next);
  return hands;
}

} // namespace lanternfly::platform
