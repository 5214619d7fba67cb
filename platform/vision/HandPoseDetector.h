#pragma once
// Finds hands in a BGRA image and reads the 21 joints of each.
//
// Results are in the detector's own terms: joints normalised to the
// analysed image with the origin at the top-left corner (x right, y down),
// in the order wrist, thumb (4), index (4), middle (4), ring (4), little (4);
// one hand-presence score for the whole hand; the handedness of the hand as
// the image shows it: on a camera's unmirrored picture the person's own
// hand, on a mirrored one the other. Mapping to the tracking records (y up,
// per-joint confidence) is the caller's business.
//
// Threads: an instance is used by one thread at a time (the feed's vision
// queue); different instances are independent.

#include <array>
#include <vector>

#include "platform/PixelBuffer.h"

namespace lanternfly::platform {

struct DetectedHand {
  struct Joint {
    float x = 0;
    float y = 0;
    friend bool operator==(const Joint&, const Joint&) = default;
  };
  enum class Handedness { left, right, unknown };

  static constexpr int jointCount = 21;
  // A hand whose presence is lower is no hand.
  static constexpr float presenceThreshold = 0.5f;
  std::array<Joint, jointCount> joints{};
  float presence = 0;  // 0...1: how sure the model is that this is a hand
  float palmScore = 0; // 0...1: the score of the palm the hand was found from
  Handedness handedness = Handedness::unknown;
};

class HandPoseDetector {
public:
  virtual ~HandPoseDetector() = default;
  // The hands in `image`, best palm first (a detector that follows hands
  // from frame to frame may put the followed ones first), at most
  // `maxHands` of them. `frameSeconds` is the frame's presentation time: a
  // detector that follows hands paces its searches by it (NaN, or a time
  // that goes back, counts as a new sequence).
  // Throws VisionError when the image cannot be analysed.
  virtual std::vector<DetectedHand> detect(const PixelBuffer& image, int maxHands, double frameSeconds) = 0;

  // Frame times whose frames the next detect() would pass over: it would
  // run no model and find no hands, whatever the image. Frames from `since`
  // on, less than `seconds` after it (the same arithmetic the pacing uses,
  // so the edge falls where it does); NaN fails the test.
  struct PassedOver {
    double since = 0;
    double seconds = 0;
    bool holds(double frameSeconds) const { return frameSeconds >= since && frameSeconds - since < seconds; }
  };
  // As things stand after the last detect() (called on the thread that
  // calls detect()); none by default: every frame is looked at.
  virtual PassedOver passesOver() const { return {}; }
};

} // namespace lanternfly::platform
