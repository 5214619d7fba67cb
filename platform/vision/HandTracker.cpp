#include "platform/vision/HandTracker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace lanternfly::platform {

namespace {
constexpr int wristJoint = 0;
constexpr int middleBaseJoint = 9;
// The region around a hand: the box of the points of its palm and finger
// bases in the hand's own frame (the fingertips are left out: they move
// most, and where one hand covers another they jump between the two),
// moved a tenth of its height toward the fingers and enlarged to hold the
// stretched fingers and the hand's movement until the next frame.
constexpr int regionJoints[] = {0, 1, 2, 3, 5, 6, 9, 10, 13, 14, 17, 18};
constexpr float regionShift = -0.1f;
constexpr float regionScale = 2.0f;

bool overlapsAny(const HandRegion& region, const std::vector<HandRegion>& others) {
  return std::any_of(others.begin(), others.end(), [&](const HandRegion& other) {
    return HandTracker::overlap(region, other) > HandTracker::sameHandOverlap;
  });
}
} // namespace

HandRegion HandTracker::regionAround(const DetectedHand& hand, float width, float height) {
  auto at = [&](int joint) {
    const DetectedHand::Joint& j = hand.joints[static_cast<size_t>(joint)];
    return std::pair{j.x * width, j.y * height};
  };
  auto [wx, wy] = at(wristJoint);
  auto [mx, my] = at(middleBaseJoint);
  // Upright means the middle finger's base straight above the wrist (as for
  // the palms).
  constexpr auto pi = std::numbers::pi_v<float>;
  float rotation = pi / 2 - std::atan2(-(my - wy), mx - wx);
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

float HandTracker::overlap(const HandRegion& a, const HandRegion& b) {
  auto span = [](float centre, float size) { return std::pair{centre - size / 2, centre + size / 2}; };
  auto [ax0, ax1] = span(a.centreX, a.size);
  auto [ay0, ay1] = span(a.centreY, a.size);
  auto [bx0, bx1] = span(b.centreX, b.size);
  auto [by0, by1] = span(b.centreY, b.size);
  const float w = std::max(0.0f, std::min(ax1, bx1) - std::max(ax0, bx0));
  const float h = std::max(0.0f, std::min(ay1, by1) - std::max(ay0, by0));
  const float both = w * h;
  const float either = a.size * a.size + b.size * b.size - both;
  return either > 0 ? both / either : 0.0f;
}

void HandTracker::reset() {
  followed_.clear();
  framesSincePalms_ = 0;
}

std::vector<DetectedHand> HandTracker::detect(HandStages& stages, const PixelBuffer& image, int maxHands) {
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
    around.score = region.score;
    if (!(hand.presence >= presenceThreshold) || overlapsAny(around, next)) {
      lost = true;
      continue;
    }
    hand.palmScore = region.score;
    hands.push_back(hand);
    next.push_back(around);
  }
  ++framesSincePalms_;
  if (hands.size() < most && (followed_.empty() || lost || framesSincePalms_ >= palmInterval)) {
    framesSincePalms_ = 0;
    ++palmPasses_;
    for (const HandRegion& palm : stages.palms(image)) {
      if (hands.size() >= most) {
        break;
      }
      if (overlapsAny(palm, next)) {
        continue; // a hand followed already
      }
      DetectedHand hand = stages.landmarks(image, palm);
      hand.palmScore = palm.score;
      if (!(hand.presence >= presenceThreshold)) {
        continue; // a palm the landmark model does not confirm
      }
      HandRegion around = regionAround(hand, width, height);
      around.score = palm.score;
      if (overlapsAny(around, next)) {
        continue;
      }
      hands.push_back(hand);
      next.push_back(around);
    }
  }
  followed_ = std::move(next);
  return hands;
}

} // namespace lanternfly::platform
