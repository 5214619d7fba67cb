#pragma once
// A view's animated number: where a border, a ring, a glow or a scale is
// drawn at a given moment while it moves toward the value its state asks
// for. Widgets keep one per animated quantity (usually a 0...1 blend between
// two looks), ask for value(now) when they paint and repaint until it has
// settled.
//
// Two kinds of motion:
//   - eased: the way is covered in a fixed time along an easing curve;
//   - spring: a damped spring of unit mass, given by its response (the
//     period of the undamped oscillation, seconds) and its damping fraction
//     (1 critically damped, below 1 it overshoots a little).
// A retarget while moving starts from the value shown at that moment (a
// spring also keeps its velocity), so nothing jumps.
//
// A plain value: time is passed in (seconds on any monotonic clock), so the
// same code runs under a fake clock in tests. Not thread-safe; views use it
// on the GUI thread only.

#include "shared/Motion/AppearanceDriver.h"

namespace lanternfly::mainwindow {

struct ViewMotion {
  enum class Kind { eased, spring };
  using Curve = AppearanceDriver::Curve;

  Kind kind = Kind::eased;
  double seconds = 0;         // eased: the duration (<= 0 is a jump)
  Curve curve = nullptr;      // eased: null means linear
  double response = 0;        // spring: seconds (<= 0 is a jump)
  double dampingFraction = 1; // spring

  static ViewMotion easeOut(double seconds) { return {Kind::eased, seconds, AppearanceDriver::easeOut, 0, 1}; }
  static ViewMotion easeInOut(double seconds) { return {Kind::eased, seconds, AppearanceDriver::easeInOut, 0, 1}; }
  static ViewMotion spring(double response, double dampingFraction) {
    return {Kind::spring, 0, nullptr, response, dampingFraction};
  }
};

class ViewTransition final {
public:
  // A spring counts as settled once it is this close to its target and
  // moving slower than this per second (in the value's own units).
  static constexpr double springRestDistance = 1e-3;
  static constexpr double springRestSpeed = 1e-2;

  explicit ViewTransition(double value = 0) : from_(value), to_(value) {}

  // Moves toward `target` from where the value is at `now`. A target equal
  // to the one in force changes nothing (a running move goes on).
  void animateTo(double target, double now, const ViewMotion& motion);
  // Stands at `value` at once, without motion.
  void jumpTo(double value);

  double value(double now) const;
  // Units per second at `now`.
  double velocity(double now) const;
  double target() const { return to_; }
  bool isSettled(double now) const;

private:
  // Displacement from the target and its rate of change, `elapsed` seconds
  // into the current spring move.
  void springState(double elapsed, double& displacement, double& speed) const;

  ViewMotion motion_{};
  double from_ = 0;  // value when the move began
  double to_ = 0;    // target
  double start_ = 0; // time the move began
  double startVelocity_ = 0;
  bool moving_ = false;
};

} // namespace lanternfly::mainwindow
