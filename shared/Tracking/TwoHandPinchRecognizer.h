#pragma once
// Recognises both hands pinching at once and reports how the pair moves:
// `began` when the left and the right hand both pinch and measure, `changed`
// every following frame in which both still do, `ended` once the double
// pinch has been broken (a hand opened, lost or unmeasurable, or frames
// stopped) for the dropout grace time. Each hand's pinch has hysteresis:
// it closes at a gap <= 0.4 hand sizes and opens above 0.65.
//
// Not locked: process(), expireIfStale(), reset() and the setters run on one
// thread at a time; events are delivered synchronously from inside them, at
// most one per call. isSessionActive() may be read from any thread. Times
// are the injected monotonic media clock.

#include <atomic>
#include <functional>
#include <optional>
#include <span>

#include "shared/Tracking/HandPose.h"
#include "shared/Tracking/OneEuroFilter.h"
#include "shared/Tracking/TwoHandPinchEvent.h"

namespace lanternfly::platform {
class Clock;
class Logger;
} // namespace lanternfly::platform

namespace lanternfly {

class TwoHandPinchRecognizer final {
public:
  struct Parameters {
    float pinchEnterRatio = 0.4f;          // a hand closes at gap <= ratio * hand size
    float pinchExitRatio = 0.65f;          // a pinching hand opens at gap > ratio * hand size
    float landmarkConfidenceFloor = 0.3f;  // least confidence of thumb tip and index tip
    static constexpr Parameters defaults() { return {}; }
    friend bool operator==(const Parameters&, const Parameters&) = default;
  };

  using EventCallback = std::function<void(const TwoHandPinchEvent&)>;

  explicit TwoHandPinchRecognizer(const platform::Clock& clock);
  TwoHandPinchRecognizer();
  TwoHandPinchRecognizer(const TwoHandPinchRecognizer&) = delete;
  TwoHandPinchRecognizer& operator=(const TwoHandPinchRecognizer&) = delete;

  void setEventCallback(EventCallback callback) { eventCallback_ = std::move(callback); }
  const Parameters& parameters() const { return parameters_; }
  void setParameters(const Parameters& parameters) { parameters_ = parameters; }
  double dropoutGraceSeconds() const { return dropoutGraceSeconds_; }
  void setDropoutGraceSeconds(double seconds) { dropoutGraceSeconds_ = seconds; }
  bool isSessionActive() const { return sessionActive_.load(std::memory_order_acquire); }

  // Ends a running session (with the zero time), then clears both hands'
  // pinch state and the filters.
  void reset();
  // One frame's poses: the first left and the first right hand count.
  void process(std::span<const HandPose> poses);
  // Ends a session whose double pinch has not been seen for the grace time,
  // for when frames stop arriving; the owner calls it periodically on the
  // thread that calls process().
  void expireIfStale();

private:
  struct Measurement {
    Float2 point;   // midpoint of thumb tip and index tip
    float distance; // thumb tip to index tip
    float size;     // wrist to middle knuckle
  };
  struct Session {
    Float2 leftStart;
    Float2 rightStart;
    float startDepthYaw = 0;
    float startSeparation = 0;
  };
  struct Smoothed {
    Float2 left, right;
    float leftSize, rightSize;
  };

  std::optional<Measurement> measure(const HandPose& pose) const;
  Smoothed smooth(const Measurement& left, const Measurement& right, double now);
  void resetFilters();
  void begin(const HandPose& leftPose, const Measurement& left, const Measurement& right, double now);
  void change(const HandPose& leftPose, const Measurement& left, const Measurement& right, double now);
  void endAfterGrace(const HandPose* leftPose, const HandPose* rightPose, double now);
  void endSession(platform::MediaTime pts, uint64_t arrived);
  void emit(const TwoHandPinchEvent& event);

  const platform::Clock& clock_;
  const platform::Logger& log_;
  Parameters parameters_;
  EventCallback eventCallback_;
  OneEuroFilter leftXFilter_, leftYFilter_, rightXFilter_, rightYFilter_;
  OneEuroFilter leftSizeFilter_, rightSizeFilter_;
  bool leftPinching_ = false;
  bool rightPinching_ = false;
  std::optional<Session> session_;
  std::atomic<bool> sessionActive_{false}; // mirrors session_ for readers on other threads
  double lastBothPinchingTime_ = 0;
  double dropoutGraceSeconds_ = 0.2;
  uint64_t sustainFrameCounter_ = 0; // thins out the changed log over the recogniser's life
};

} // namespace lanternfly
