#pragma once
// Runs a ViewTransition for a widget: after each animateTo() it calls
// `repaint` on every tick of Qt's animation timer until the value has
// settled, then stops ticking. Painting reads value(), which is where the
// move stands at that moment on the clock.
//
// GUI thread only. The parent owns it; `repaint` must stay valid as long.

#include <QAbstractAnimation>

#include <functional>

#include "Lanternfly/MainWindow/Model/ViewTransition.h"
#include "platform/Clock.h"

namespace lanternfly::mainwindow {

class AnimatedValue final : public QAbstractAnimation {
  Q_OBJECT

public:
  AnimatedValue(QObject* parent, std::function<void()> repaint, double initial,
                const platform::Clock& clock = platform::Clock::system());

  // Moves toward `target` from where the value is now; the same target
  // again changes nothing.
  void animateTo(double target, const ViewMotion& motion);
  // Stands at `value` at once (no repaint is asked for).
  void jumpTo(double value);

  double value() const { return transition_.value(clock_.nowSeconds()); }
  double target() const { return transition_.target(); }
  bool isMoving() const { return state() == QAbstractAnimation::Running; }

  int duration() const override { return -1; }

protected:
  void updateCurrentTime(int currentTime) override;

private:
  const std::function<void()> repaint_;
  const platform::Clock& clock_;
  ViewTransition transition_;
};

} // namespace lanternfly::mainwindow
