#pragma once
// Turns hand poses into discrete static gestures. It knows one, the peace
// sign (index and middle finger stretched, ring and little finger bent), and
// reports it once each time the sign has been held without a break for
// `holdSeconds`; it can fire again once the sign has been absent for
// `unlatchSeconds`. Suppression (while a pinch session runs) keeps a pinch
// that happens to look like the sign from firing.
//
// Not locked: created by the frame pump, then used from one thread at a time
// (the hand-pose feed's state queue; reset() from the pump's queue after it
// stopped passing poses). Times are the injected monotonic uptime clock read
// once per processed frame.

#include <functional>
#include <optional>
#include <span>

#include "shared/Tracking/HandPose.h"

namespace lanternfly::platform {
class Clock;
class Logger;
} // namespace lanternfly::platform

namespace lanternfly {

class HandGestureRecognizer final {
public:
  enum class Event { peaceSign };

  struct Parameters {
    double holdSeconds = 0.2;          // unbroken time the sign must be seen before it fires
    double unlatchSeconds = 0.1;       // absence needed before it can fire again
    float extensionRatio = 1.15f;      // wrist-to-tip over wrist-to-PIP above which a finger is stretched
    float minLandmarkConfidence = 0.4f; // every landmark used must reach this
    static constexpr Parameters defaults() { return {}; }
    friend bool operator==(const Parameters&, const Parameters&) = default;
  };

  using EventCallback = std::function<void(Event)>;

  explicit HandGestureRecognizer(Parameters parameters, const platform::Clock& clock);
  explicit HandGestureRecognizer(Parameters parameters = Parameters::defaults());
  HandGestureRecognizer(const HandGestureRecognizer&) = delete;
  HandGestureRecognizer& operator=(const HandGestureRecognizer&) = delete;

  void setEventCallback(EventCallback callback) { eventCallback_ = std::move(callback); }
  // Takes effect from the next frame; the recognition state is kept.
  void setParameters(const Parameters& parameters) { parameters_ = parameters; }
  const Parameters& parameters() const { return parameters_; }
  // A change breaks any hold in progress; latched state survives.
  void setSuppressed(bool suppressed);
  bool isSuppressed() const { return suppressed_; }
  // Forgets holds and latches and clears suppression.
  void reset();
  // One frame's poses; may call the event callback synchronously.
  void process(std::span<const HandPose> poses);

  // The peace-sign test for one pose under `parameters`.
  static bool showsPeaceSign(const HandPose& pose, const Parameters& parameters);

private:
  const platform::Clock& clock_;
  const platform::Logger& log_;
  Parameters parameters_;
  EventCallback eventCallback_;
  double lastSuppressedLogAt_ = 0;
  // The per-gesture tables hold one gesture, so each is an optional.
  std::optional<double> holdingSince_;    // start of the current unbroken run
  bool latched_ = false;                  // fired and not yet released
  std::optional<double> lastDetectedAt_;  // last frame in which the sign was seen
  bool suppressed_ = false;
};

} // namespace lanternfly
