/*
 * Runs a hold-and-latch state machine, stepped once per frame by process(). A sighting in any pose
 * starts or continues a hold, a long enough hold sends the event and latches, and the latch blocks
 * further events until the sign has been away. Suppression stops frames before the poses are
 * tested.
 */
#include "shared/Tracking/HandGestureRecognizer.h"

#include <cmath>

#include "platform/Clock.h"
#include "platform/Log.h"

namespace lanternfly {

namespace {
enum class Finger { stretched, bent, undecided };

float distance2D(const HandPose::Point& a, const HandPose::Point& b) {
  float dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// A finger is stretched when its tip lies clearly further from the wrist than
// its middle joint; undecided when a joint is missing or not trusted.
Finger testFinger(const HandPose& pose, HandLandmark tip, HandLandmark pip,
                  const HandGestureRecognizer::Parameters& p) {
  const HandPose::Point* wrist = pose.landmarks.find(HandLandmark::wrist);
  const HandPose::Point* tipPoint = pose.landmarks.find(tip);
  const HandPose::Point* pipPoint = pose.landmarks.find(pip);
  if (!wrist || !tipPoint || !pipPoint) {
    return Finger::undecided;
  }
  float floor = p.minLandmarkConfidence;
  if (wrist->confidence < floor || tipPoint->confidence < floor || pipPoint->confidence < floor) {
    return Finger::undecided;
  }
  float dPip = distance2D(*wrist, *pipPoint);
  float dTip = distance2D(*wrist, *tipPoint);
  // A middle joint lying on the wrist gives no usable ratio, and NaN fails this test as well.
  if (!(dPip > 0.0001f)) {
    return Finger::undecided;
  }
  // With the middle joint 0.20 from the wrist, a tip at 0.24 gives 1.2, above the default 1.15; a
  // tip at 0.22 gives 1.1 and counts as bent.
  return dTip / dPip > p.extensionRatio ? Finger::stretched : Finger::bent;
}
} // namespace

HandGestureRecognizer::HandGestureRecognizer(Parameters parameters, const platform::Clock& clock)
    : clock_(clock), log_(platform::Log::get("studio.quillmere.Lanternfly", "HandGesture")), parameters_(parameters) {}

HandGestureRecognizer::HandGestureRecognizer(Parameters parameters)
    : HandGestureRecognizer(parameters, platform::Clock::system()) {}

bool HandGestureRecognizer::showsPeaceSign(const HandPose& pose, const Parameters& p) {
  // Undecided matches neither state, so one unreadable joint among those used rejects the pose.
  return testFinger(pose, HandLandmark::indexTip, HandLandmark::indexPIP, p) == Finger::stretched &&
         testFinger(pose, HandLandmark::middleTip, HandLandmark::middlePIP, p) == Finger::stretched &&
         testFinger(pose, HandLandmark::ringTip, HandLandmark::ringPIP, p) == Finger::bent &&
         testFinger(pose, HandLandmark::pinkyTip, HandLandmark::pinkyPIP, p) == Finger::bent;
}

void HandGestureRecognizer::setSuppressed(bool suppressed) {
  if (suppressed != suppressed_) {
    if (suppressed) {
      log_.info("suppression engaged (pinch session active)");
    } else {
      log_.info("suppression released (pinch session ended)");
    }
    // Cleared on both changes, so a hold cannot span the start or end of suppression.
    holdingSince_.reset();
  }
  suppressed_ = suppressed;
}

// Dropping the latch lets a sign that is still shown fire again after a full new hold.
void HandGestureRecognizer::reset() {
  holdingSince_.reset();
  latched_ = false;
  lastDetectedAt_.reset();
  suppressed_ = false;
}

void HandGestureRecognizer::process(std::span<const HandPose> poses) {
  double now = clock_.nowSeconds();
  if (suppressed_) {
    if (now - lastSuppressedLogAt_ >= 0.5) {
      lastSuppressedLogAt_ = now;
      log_.debug("gesture suppressed: poses={}", poses.size());
    }
    // lastDetectedAt_ is not refreshed here, so suppressed time counts as absence once frames are
    // processed again.
    return;
  }
  bool detected = false;
  for (const HandPose& pose : poses) {
    if (showsPeaceSign(pose, parameters_)) {
      detected = true;
      break;
    }
  }
  if (detected) {
    lastDetectedAt_ = now;
  }
  if (latched_) {
    // A frame that sees the sign has just refreshed lastDetectedAt_, so only
    // frames at least unlatchSeconds after the last sighting release it.
    if (!lastDetectedAt_ || now - *lastDetectedAt_ >= parameters_.unlatchSeconds) {
      latched_ = false;
      holdingSince_.reset();
    }
    return;
  }
  if (!detected) {
    holdingSince_.reset();
    return;
  }
  // The first sighting starts the run at its own time. With a hold of 0.2, sightings at 10.0, 10.1
  // and 10.25 fire on the third.
  double since = holdingSince_.value_or(now);
  holdingSince_ = since;
  if (now - since >= parameters_.holdSeconds) {
    if (eventCallback_) {
      eventCallback_(Event::peaceSign);
    }
    // Latches even when no callback is set, so one added while the sign is held waits for the next
    // showing.
    latched_ = true;
    holdingSince_.reset();
  }
}

} // namespace lanternfly
