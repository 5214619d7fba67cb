/*
 * Turns each frame's hand poses into at most one two-hand pinch event, built around an optional
 * session that exists from began to ended. Each frame picks one pose per side, measures it, and
 * updates that hand's pinch flag from the raw measurement; smoothing is applied only to the values
 * that events report. If both hands were measured and pinch, the session is opened or continued,
 * otherwise the grace check may close it. The session stores the smoothed start values against
 * which later frames are compared, so the six filters are cleared before a session starts and
 * again when it ends.
 */
#include "shared/Tracking/TwoHandPinchRecognizer.h"

#include <cmath>

#include "platform/Clock.h"
#include "platform/Log.h"

namespace lanternfly {

namespace {
// The wrist and the middle knuckle only set the hand's size, so they may be
// less certain than the fingertips.
constexpr float sizeLandmarkFloor = 0.1f;

Float2 pointXY(const HandPose::Point& p) {
  return {p.x, p.y};
}

// The logarithm makes the result symmetric: sizes 0.1 left and 0.2 right give about 0.69, swapped
// they give about -0.69, and equal sizes give 0. A size too small to divide by also reads as 0.
float depthYaw(float leftSize, float rightSize) {
  return leftSize > 0.0001f && rightSize > 0.0001f ? std::log(rightSize / leftSize) : 0.0f;
}
} // namespace

// The clock is kept by reference, so it must outlive the recogniser.
TwoHandPinchRecognizer::TwoHandPinchRecognizer(const platform::Clock& clock)
    : clock_(clock), log_(platform::Log::get("studio.quillmere.Lanternfly", "TwoHandPinchRecognizer")),
      leftXFilter_(1.0f, 0.01f, 1.0f), leftYFilter_(1.0f, 0.01f, 1.0f), rightXFilter_(1.0f, 0.01f, 1.0f),
      rightYFilter_(1.0f, 0.01f, 1.0f), leftSizeFilter_(0.2f, 0.002f, 1.0f), rightSizeFilter_(0.2f, 0.002f, 1.0f) {}

TwoHandPinchRecognizer::TwoHandPinchRecognizer() : TwoHandPinchRecognizer(platform::Clock::system()) {}

std::optional<TwoHandPinchRecognizer::Measurement> TwoHandPinchRecognizer::measure(const HandPose& pose) const {
  const HandPose::Point* thumb = pose.landmarks.find(HandLandmark::thumbTip);
  const HandPose::Point* index = pose.landmarks.find(HandLandmark::indexTip);
  const HandPose::Point* wrist = pose.landmarks.find(HandLandmark::wrist);
  const HandPose::Point* knuckle = pose.landmarks.find(HandLandmark::middleMCP);
  if (!thumb || !index || !wrist || !knuckle) {
    return std::nullopt;
  }
  float floor = parameters_.landmarkConfidenceFloor;
  if (thumb->confidence < floor || index->confidence < floor || wrist->confidence < sizeLandmarkFloor ||
      knuckle->confidence < sizeLandmarkFloor) {
    return std::nullopt;
  }
  float size = distance(pointXY(*wrist), pointXY(*knuckle));
  // Written as a negated comparison so that a NaN size is rejected too. The pinch test scales its
  // limit by this size, so a degenerate hand must not get that far.
  if (!(size > 0.0001f)) {
    return std::nullopt;
  }
  return Measurement{(pointXY(*thumb) + pointXY(*index)) * 0.5f, distance(pointXY(*thumb), pointXY(*index)),
                     size};
}

// Advances all six filters by one step with the same time, so it is to be called once per frame,
// from either begin() or change().
TwoHandPinchRecognizer::Smoothed TwoHandPinchRecognizer::smooth(const Measurement& left, const Measurement& right,
                                                                double now) {
  Smoothed s;
  s.left.x = leftXFilter_.filter(left.point.x, now);
  s.left.y = leftYFilter_.filter(left.point.y, now);
  s.right.x = rightXFilter_.filter(right.point.x, now);
  s.right.y = rightYFilter_.filter(right.point.y, now);
  s.leftSize = leftSizeFilter_.filter(left.size, now);
  s.rightSize = rightSizeFilter_.filter(right.size, now);
  return s;
}

void TwoHandPinchRecognizer::resetFilters() {
  for (OneEuroFilter* f :
       {&leftXFilter_, &leftYFilter_, &rightXFilter_, &rightYFilter_, &leftSizeFilter_, &rightSizeFilter_}) {
    f->reset();
  }
}

void TwoHandPinchRecognizer::emit(const TwoHandPinchEvent& event) {
  if (eventCallback_) {
    eventCallback_(event);
  }
}

// Ends the session at once, without waiting for the grace time. The session is cleared before the
// event goes out, so a callback that asks isSessionActive() already gets false.
void TwoHandPinchRecognizer::reset() {
  if (session_) {
    session_.reset();
    sessionActive_.store(false, std::memory_order_release);
    emit(TwoHandPinchEvent::ended(platform::MediaTime::zero(), 0));
  }
  leftPinching_ = false;
  rightPinching_ = false;
  resetFilters();
}

void TwoHandPinchRecognizer::process(std::span<const HandPose> poses) {
  const HandPose* leftPose = nullptr;
  const HandPose* rightPose = nullptr;
  for (const HandPose& pose : poses) {
    if (pose.chirality == HandPose::Chirality::left && !leftPose) leftPose = &pose;
    if (pose.chirality == HandPose::Chirality::right && !rightPose) rightPose = &pose;
  }
  std::optional<Measurement> left = leftPose ? measure(*leftPose) : std::nullopt;
  std::optional<Measurement> right = rightPose ? measure(*rightPose) : std::nullopt;
  // A side that is missing or does not measure keeps its previous state.
  auto update = [this](bool& pinching, const std::optional<Measurement>& m) {
    if (m) {
      // The limit depends on the hand's own state. With a hand size of 0.2 and the default ratios,
      // an open hand closes at a gap of 0.08 or less, and a closed one stays closed up to 0.13, so
      // jitter between the two does not toggle it.
      float ratio = pinching ? parameters_.pinchExitRatio : parameters_.pinchEnterRatio;
      pinching = m->size * ratio >= m->distance;
    }
  };
  update(leftPinching_, left);
  update(rightPinching_, right);

  double now = clock_.nowSeconds();
  // The double pinch counts as held only in a frame that measures both
  // hands: a hand that left the picture keeps its pinch flag, but must not
  // keep the session open beyond the grace time.
  if (leftPinching_ && rightPinching_ && left && right) {
    // Restarts the grace period on every held frame; endAfterGrace() measures from here.
    lastBothPinchingTime_ = now;
    if (session_) {
      change(*leftPose, *left, *right, now);
    } else {
      begin(*leftPose, *left, *right, now);
    }
    return;
  }
  endAfterGrace(leftPose, rightPose, now);
}

void TwoHandPinchRecognizer::begin(const HandPose& leftPose, const Measurement& left, const Measurement& right,
                                   double now) {
  // Drops what the filters hold from earlier frames, so the start values come from this frame's
  // measurements alone.
  resetFilters();
  Smoothed s = smooth(left, right, now);
  float yaw = depthYaw(s.leftSize, s.rightSize);
  float separation = distance(s.left, s.right);
  session_ = Session{s.left, s.right, yaw, separation};
  sessionActive_.store(true, std::memory_order_release);
  Float2 midpoint = (s.left + s.right) * 0.5f;
  log_.info("twohand .began midpoint=({:.3f}, {:.3f}) startDepthYaw={:.3f} startSizes=(L:{:.3f} R:{:.3f}) sep={:.3f}",
            midpoint.x, midpoint.y, yaw, s.leftSize, s.rightSize, separation);
  emit(TwoHandPinchEvent::began(midpoint, leftPose.pts, leftPose.arrivedAtUptimeNanos));
}

// Needs a running session, which process() checks before calling.
void TwoHandPinchRecognizer::change(const HandPose& leftPose, const Measurement& left, const Measurement& right,
                                    double now) {
  Smoothed s = smooth(left, right, now);
  const Session& session = *session_;
  TwoHandPinchEvent e{TwoHandPinchEvent::Kind::changed};
  e.yawRadians = depthYaw(s.leftSize, s.rightSize);
  e.yawStartRadians = session.startDepthYaw;
  e.separation = distance(s.left, s.right);
  // A start separation of 0.2 and a current one of 0.3 give 1.5. Hands that began practically
  // touching report 1 throughout instead of dividing by almost nothing.
  e.scaleRatio = session.startSeparation > 0.0001f ? e.separation / session.startSeparation : 1.0f;
  e.midpoint = (s.left + s.right) * 0.5f;
  e.leftDeltaY = s.left.y - session.leftStart.y;
  e.rightDeltaY = s.right.y - session.rightStart.y;
  e.sourcePts = leftPose.pts;
  e.arrivedAtUptimeNanos = leftPose.arrivedAtUptimeNanos;
  if (++sustainFrameCounter_ % 30 == 0) {
    log_.info("twohand .changed depthYawΔ={:.3f} sizes=(L:{:.3f} R:{:.3f}) sep={:.3f} lΔY={:.3f} rΔY={:.3f}",
              e.yawRadians - session.startDepthYaw, s.leftSize, s.rightSize, e.separation, e.leftDeltaY,
              e.rightDeltaY);
  }
  emit(e);
}

// With the default grace of 0.2 s and a double pinch last seen at 10.0 s, a call at 10.1 s does
// nothing and one at 10.25 s ends the session. The event takes its times from the left pose, else
// the right, else zero.
void TwoHandPinchRecognizer::endAfterGrace(const HandPose* leftPose, const HandPose* rightPose, double now) {
  if (!session_ || now - lastBothPinchingTime_ < dropoutGraceSeconds_) {
    return;
  }
  const HandPose* source = leftPose ? leftPose : rightPose;
  endSession(source ? source->pts : platform::MediaTime::zero(), source ? source->arrivedAtUptimeNanos : 0);
}

// Leaves the pinch flags alone: a hand that was lost while pinching is still judged by the wider
// exit ratio when it returns.
void TwoHandPinchRecognizer::endSession(platform::MediaTime pts, uint64_t arrived) {
  session_.reset();
  sessionActive_.store(false, std::memory_order_release);
  resetFilters();
  log_.info("twohand .ended (left={}, right={}) afterGrace=true", leftPinching_, rightPinching_);
  emit(TwoHandPinchEvent::ended(pts, arrived));
}

void TwoHandPinchRecognizer::expireIfStale() {
  endAfterGrace(nullptr, nullptr, clock_.nowSeconds());
}

} // namespace lanternfly
