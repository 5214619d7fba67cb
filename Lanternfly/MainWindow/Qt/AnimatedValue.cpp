/*
 * Turns the ticks of Qt's animation timer into repaints while a ViewTransition is moving.
 * animateTo() gives the transition its target and starts the timer, and updateCurrentTime()
 * repaints on each tick until the value settles. Positions come from the clock, so a late tick
 * skips ahead and doesn't slow the move.
 */
#include "Lanternfly/MainWindow/Qt/AnimatedValue.h"

namespace lanternfly::mainwindow {

AnimatedValue::AnimatedValue(QObject* parent, std::function<void()> repaint, double initial,
                             const platform::Clock& clock)
    : QAbstractAnimation(parent), repaint_(std::move(repaint)), clock_(clock), transition_(initial) {}

void AnimatedValue::animateTo(double target, const ViewMotion& motion) {
  if (target == transition_.target()) {
    return;
  }
  transition_.animateTo(target, clock_.nowSeconds(), motion);
  if (repaint_) {
    repaint_();
  }
  if (transition_.isSettled(clock_.nowSeconds())) {
    stop();
  } else if (state() != QAbstractAnimation::Running) {
    start();
  }
}

void AnimatedValue::jumpTo(double value) {
  stop();
  transition_.jumpTo(value);
}

void AnimatedValue::updateCurrentTime(int) {
  if (repaint_) {
    repaint_();
  }
  if (transition_.isSettled(clock_.nowSeconds())) {
    stop();
  }
}

} // namespace lanternfly::mainwindow
