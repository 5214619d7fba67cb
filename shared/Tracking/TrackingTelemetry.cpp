/*
 * Collects tracking samples from several threads under one lock and hands them out as a consistent
 * snapshot. Durations, delivery gaps and confidences feed moving averages, while drops are counted
 * in a window that has no timer: it is opened and closed by whichever drop or readout comes along.
 */
#include "shared/Tracking/TrackingTelemetry.h"

#include "platform/Clock.h"

namespace lanternfly {

namespace {
constexpr double sampleWeight = 0.2;

uint64_t telemetryUptimeNanos(const platform::Clock& clock) {
  int64_t now = clock.nowNanoseconds();
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}
} // namespace

TrackingTelemetry::TrackingTelemetry(const platform::Clock& clock) : clock_(clock) {}
TrackingTelemetry::TrackingTelemetry() : TrackingTelemetry(platform::Clock::system()) {}

// The first sample is taken whole, so the average doesn't climb from 0: 10 followed by 20 gives
// 12.
void TrackingTelemetry::Average::add(double sample) {
  value = haveValue ? sampleWeight * sample + (1.0 - sampleWeight) * value : sample;
  haveValue = true;
}

// Divides by the time really elapsed, since a window closes only at the first call after it is
// due: 30 drops in 2.5 s give 12 per second. The rate then stands until the next window closes.
void TrackingTelemetry::stepDropWindow(uint64_t now) {
  if (windowStartNanos_ == 0) {
    windowStartNanos_ = now;
    return;
  }
  // Callers read the clock before taking the lock, so a caller that lost the
  // race may hold a reading older than the window start: that is "no time has
  // passed", never a wrapped-around difference.
  if (now <= windowStartNanos_ || now - windowStartNanos_ < dropWindowNanos) {
    return;
  }
  double elapsedSeconds = static_cast<double>(now - windowStartNanos_) / 1e9;
  dropsPerSecond_ = static_cast<double>(dropsInWindow_) / elapsedSeconds;
  dropsInWindow_ = 0;
  windowStartNanos_ = now;
}

void TrackingTelemetry::recordDrop() {
  uint64_t now = telemetryUptimeNanos(clock_);
  std::lock_guard guard(lock_);
  // Stepped before counting, so a drop that closes a window belongs to the new one.
  stepDropWindow(now);
  ++dropsInWindow_;
}

void TrackingTelemetry::recordDetection(uint64_t durationNanos) {
  std::lock_guard guard(lock_);
  detectionMs_.add(static_cast<double>(durationNanos) / 1e6);
}

void TrackingTelemetry::recordPoseDelivery(uint64_t arrivedAtUptimeNanos) {
  if (arrivedAtUptimeNanos == 0) {
    return;
  }
  std::lock_guard guard(lock_);
  if (lastPoseArrivalNanos_ != 0 && arrivedAtUptimeNanos > lastPoseArrivalNanos_) {
    poseIntervalMs_.add(static_cast<double>(arrivedAtUptimeNanos - lastPoseArrivalNanos_) / 1e6);
  }
  // Stored even when it is older than the last stamp, so the next gap is measured from this
  // delivery.
  lastPoseArrivalNanos_ = arrivedAtUptimeNanos;
}

void TrackingTelemetry::recordLandmarkConfidence(float confidence) {
  std::lock_guard guard(lock_);
  confidence_.add(static_cast<double>(confidence));
}

TrackingTelemetry::Readout TrackingTelemetry::readout() {
  uint64_t now = telemetryUptimeNanos(clock_);
  std::lock_guard guard(lock_);
  // Without this step the last rate would stay up after drops cease.
  stepDropWindow(now);
  Readout r;
  if (detectionMs_.haveValue) r.detectionMs = detectionMs_.value;
  if (poseIntervalMs_.haveValue) r.poseIntervalMs = poseIntervalMs_.value;
  if (confidence_.haveValue) r.landmarkConfidence = confidence_.value;
  r.dropsPerSecond = dropsPerSecond_;
  return r;
}

void TrackingTelemetry::reset() {
  std::lock_guard guard(lock_);
  detectionMs_ = {};
  poseIntervalMs_ = {};
  confidence_ = {};
  lastPoseArrivalNanos_ = 0;
  dropsInWindow_ = 0;
  windowStartNanos_ = 0;
  dropsPerSecond_ = 0;
}

} // namespace lanternfly
