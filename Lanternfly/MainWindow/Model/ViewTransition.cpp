/*
 * Works out an animated number for any time it is given: nothing ticks here, and each answer is
 * computed afresh from the stored start, target and start speed. isSettled is the gate, since
 * value and velocity ask it first and return the target and zero once the move is over. animateTo
 * samples both under the old motion before it stores the new one, which is how a retarget carries
 * on from the running move.
 */
#include "Lanternfly/MainWindow/Model/ViewTransition.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lanternfly::mainwindow {

namespace {

double eased(const ViewMotion& motion, double fraction) {
  const double t = std::clamp(fraction, 0.0, 1.0);
  return motion.curve ? static_cast<double>(motion.curve(static_cast<float>(t))) : t;
}

} // namespace

void ViewTransition::animateTo(double target, double now, const ViewMotion& motion) {
  if (target == to_) {
    return;
  }
  // Both samples read from_, to_, start_ and motion_, so they must be taken before any of these is
  // overwritten.
  const double here = value(now);
  const double speed = velocity(now);
  from_ = here;
  to_ = target;
  start_ = now;
  motion_ = motion;
  startVelocity_ = speed;
  // The negated comparison makes a NaN duration a jump too, and keeps a zero from reaching the
  // divisions by seconds and response.
  const bool jump = motion.kind == ViewMotion::Kind::eased ? !(motion.seconds > 0) : !(motion.response > 0);
  moving_ = !jump;
  if (jump) {
    from_ = target;
    startVelocity_ = 0;
  }
}

void ViewTransition::jumpTo(double value) {
  from_ = value;
  to_ = value;
  startVelocity_ = 0;
  moving_ = false;
}

void ViewTransition::springState(double elapsed, double& displacement, double& speed) const {
  const double t = std::max(elapsed, 0.0);
  const double d0 = from_ - to_;
  const double v0 = startVelocity_;
  const double w0 = 2 * std::numbers::pi / motion_.response;
  const double zeta = std::max(motion_.dampingFraction, 0.0);
  // Close to 1 both wd and r2 - r1 shrink to zero and would be divided by, so a narrow band takes
  // the critically damped form.
  if (zeta < 1 - 1e-9) {
    const double wd = w0 * std::sqrt(1 - zeta * zeta);
    const double b = (v0 + zeta * w0 * d0) / wd;
    const double decay = std::exp(-zeta * w0 * t);
    const double c = std::cos(wd * t);
    const double s = std::sin(wd * t);
    displacement = decay * (d0 * c + b * s);
    speed = decay * (-zeta * w0 * (d0 * c + b * s) + wd * (b * c - d0 * s));
  } else if (zeta <= 1 + 1e-9) {
    const double b = v0 + w0 * d0;
    const double decay = std::exp(-w0 * t);
    displacement = (d0 + b * t) * decay;
    speed = (b - w0 * (d0 + b * t)) * decay;
  } else {
    const double root = std::sqrt(zeta * zeta - 1);
    const double r1 = -w0 * (zeta - root);
    const double r2 = -w0 * (zeta + root);
    const double c2 = (v0 - r1 * d0) / (r2 - r1);
    const double c1 = d0 - c2;
    displacement = c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
    speed = r1 * c1 * std::exp(r1 * t) + r2 * c2 * std::exp(r2 * t);
  }
}

bool ViewTransition::isSettled(double now) const {
  if (!moving_) {
    return true;
  }
  if (motion_.kind == ViewMotion::Kind::eased) {
    return now - start_ >= motion_.seconds;
  }
  double displacement = 0;
  double speed = 0;
  springState(now - start_, displacement, speed);
  // Both limits are needed: an overshooting spring passes its target at speed, and stands still
  // for a moment at its farthest point.
  return std::abs(displacement) < springRestDistance && std::abs(speed) < springRestSpeed;
}

double ViewTransition::value(double now) const {
  if (isSettled(now)) {
    return to_;
  }
  if (motion_.kind == ViewMotion::Kind::eased) {
    return from_ + (to_ - from_) * eased(motion_, (now - start_) / motion_.seconds);
  }
  double displacement = 0;
  double speed = 0;
  springState(now - start_, displacement, speed);
  return to_ + displacement;
}

double ViewTransition::velocity(double now) const {
  if (isSettled(now)) {
    return 0;
  }
  if (motion_.kind == ViewMotion::Kind::eased) {
    // The curve's slope by a central difference, in value units per second.
    const double t = std::clamp((now - start_) / motion_.seconds, 0.0, 1.0);
    const double h = 1e-3;
    // At the ends the window is cut to one side, as 0 to 0.001 at t = 0, so the slope is divided
    // by the real width.
    const double lo = std::max(t - h, 0.0);
    const double hi = std::min(t + h, 1.0);
    const double slope = (eased(motion_, hi) - eased(motion_, lo)) / (hi - lo);
    return (to_ - from_) * slope / motion_.seconds;
  }
  double displacement = 0;
  double speed = 0;
  springState(now - start_, displacement, speed);
  return speed;
}

} // namespace lanternfly::mainwindow
