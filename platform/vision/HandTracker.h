#pragma once
// Follows hands from frame to frame so that the palm model, the costlier
// step, need not run on every frame. A hand found in one frame is looked for
// in the next by running only the landmark model on the region its points
// give; the palm model runs again when no hand is followed, when a followed
// hand is lost (in the same frame, so that the frame still gets the hands a
// fresh search would find), and every `palmInterval` frames while fewer hands
// than asked for are followed (to find one that comes into view). With as
// many hands followed as asked for it does not run at all.
//
// Two followed regions that come to cover the same hand (one hand moved
// behind the other) are merged into one, so the other hand is searched for
// again.
//
// Not thread-safe: one thread at a time, like the detector that owns it.

#include <cstdint>
#include <vector>

#include "platform/PixelBuffer.h"
#include "platform/vision/HandPoseDetector.h"

namespace lanternfly::platform {

// The square part of an image that holds one hand, turned so that the hand
// points up in it.
struct HandRegion {
  float centreX = 0; // image pixels
  float centreY = 0;
  float size = 0;     // side, image pixels
  float rotation = 0; // radians the hand is turned from upright (clockwise)
  float score = 0;    // the score of the palm the hand was first found from
};

// The two models as the tracker drives them.
class HandStages {
public:
  virtual ~HandStages() = default;
  // The palms in `image`, best first, as the regions of their hands.
  virtual std::vector<HandRegion> palms(const PixelBuffer& image) = 0;
  // The hand in `region` of `image` (palmScore left to the caller).
  virtual DetectedHand landmarks(const PixelBuffer& image, const HandRegion& region) = 0;
};

class HandTracker {
public:
  // A hand whose presence is lower is neither reported nor followed.
  static constexpr float presenceThreshold = DetectedHand::presenceThreshold;
  static constexpr int palmInterval = 5;
  // Regions overlapping more than this (intersection over union) hold the
  // same hand.
  static constexpr float sameHandOverlap = 0.5f;

  // At most `maxHands` hands in `image`: the followed ones first, in the
  // order they were first found, then new ones best palm first.
  std::vector<DetectedHand> detect(HandStages& stages, const PixelBuffer& image, int maxHands);

  // Forgets the followed hands: the next frame starts with the palm model.
  void reset();

  // How often the palm model has run (for tests and benchmarks).
  uint64_t palmPasses() const { return palmPasses_; }

  // The region to look for `hand` in next: around its palm and finger
  // bases (points normalised to a width x height image), turned as the hand
  // is.
  static HandRegion regionAround(const DetectedHand& hand, float width, float height);
  // Intersection over union of the upright squares of two regions.
  static float overlap(const HandRegion& a, const HandRegion& b);

private:
  std::vector<HandRegion> followed_;
  int framesSincePalms_ = 0;
  uint64_t palmPasses_ = 0;
};

} // namespace lanternfly::platform
