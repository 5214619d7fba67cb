#pragma once
// Live health figures of hand tracking: average detection time, average gap
// between pose deliveries, average landmark confidence (moving averages with
// weight 0.2 for a new sample) and the frames dropped per second, counted
// over windows of at least 2 s.
//
// Thread-safe: the hand-pose feed's queues, the pinch recogniser, the frame
// pump and the main window may call concurrently. Every operation holds the
// lock for its own few arithmetic steps only and never allocates. Times are
// uptime nanoseconds of the injected monotonic clock, the clock the hand-pose
// feed stamps frame arrivals with.

#include <cstdint>
#include <mutex>
#include <optional>

namespace lanternfly::platform {
class Clock;
}

namespace lanternfly {

class TrackingTelemetry final {
public:
  struct Readout {
    std::optional<double> detectionMs;
    std::optional<double> poseIntervalMs;
    std::optional<double> landmarkConfidence;
    double dropsPerSecond = 0;
    friend bool operator==(const Readout&, const Readout&) = default;
  };

  explicit TrackingTelemetry(const platform::Clock& clock);
  TrackingTelemetry();
  TrackingTelemetry(const TrackingTelemetry&) = delete;
  TrackingTelemetry& operator=(const TrackingTelemetry&) = delete;

  // One frame dropped now because a detection was still running.
  void recordDrop();
  // Duration of one completed detection.
  void recordDetection(uint64_t durationNanos);
  // The arrival time of the frame whose poses are being delivered; 0 is
  // ignored, and a time not after the previous one gives no interval sample.
  void recordPoseDelivery(uint64_t arrivedAtUptimeNanos);
  // Mean confidence of the landmarks a pinch measurement used (not clamped).
  void recordLandmarkConfidence(float confidence);
  // The current figures; also closes the drop window when it is due.
  Readout readout();
  // Back to the state after construction.
  void reset();

private:
  struct Average {
    bool haveValue = false;
    double value = 0;
    void add(double sample);
  };

  void stepDropWindow(uint64_t now); // under lock_

  static constexpr uint64_t dropWindowNanos = 2'000'000'000;

  const platform::Clock& clock_;
  std::mutex lock_;
  Average detectionMs_;
  Average poseIntervalMs_;
  Average confidence_;
  uint64_t lastPoseArrivalNanos_ = 0; // 0: none yet
  int64_t dropsInWindow_ = 0;
  uint64_t windowStartNanos_ = 0; // 0: no window open
  double dropsPerSecond_ = 0;
};

} // namespace lanternfly
