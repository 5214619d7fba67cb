/*
 * Runs work on the GUI thread's event loop, either at once, after a delay or repeatedly. Delayed
 * work also goes through post first, so its QTimer is made on the receiver's thread whichever
 * thread called. The token handed back is also held by the timer, which checks it before and after
 * each run.
 */
#include "Lanternfly/App/Qt/QtMainExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace lanternfly::app {

namespace {
// Rounds up, so a timer is not asked to fire early: 1.2 ms becomes 2, and 100 ns becomes 1 rather
// than 0.
int toMilliseconds(std::chrono::nanoseconds d) {
  if (d.count() <= 0) {
    return 0;
  }
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(d).count());
}
} // namespace

QtMainExecutor::QtMainExecutor() = default;
QtMainExecutor::~QtMainExecutor() = default;

void QtMainExecutor::post(Work work) {
  QMetaObject::invokeMethod(&receiver_, std::move(work), Qt::QueuedConnection);
}

platform::CancelToken QtMainExecutor::postAfter(Duration delay, Work work) {
  auto token = platform::CancelToken::make();
  post([this, delay, work = std::move(work), token]() mutable {
    startTimer(delay, Duration(0), std::move(work), token);
  });
  return token;
}

platform::CancelToken QtMainExecutor::postRepeating(Duration interval, Work work, Duration firstDelay) {
  auto token = platform::CancelToken::make();
  // A negative delay, the default, means the first run waits one full interval.
  const Duration first = firstDelay.count() < 0 ? interval : firstDelay;
  post([this, first, interval, work = std::move(work), token]() mutable {
    startTimer(first, interval, std::move(work), token);
  });
  return token;
}

// GUI thread. A one-shot timer for the first run; a repeating one follows.
void QtMainExecutor::startTimer(Duration firstDelay, Duration interval, Work work, platform::CancelToken token) {
  if (token.isCancelled()) {
    return;
  }
  auto* timer = new QTimer(&receiver_);
  timer->setTimerType(Qt::PreciseTimer);
  timer->setSingleShot(true);
  timer->setInterval(toMilliseconds(firstDelay));
  auto shared = std::make_shared<Work>(std::move(work));
  QObject::connect(timer, &QTimer::timeout, timer, [timer, shared, token, interval] {
    if (token.isCancelled()) {
      timer->deleteLater();
      return;
    }
    if (interval.count() > 0) {
      // With a first delay of 0 and an interval of 500 ms, the first timeout switches the timer
      // over here and later runs follow every 500 ms.
      if (timer->isSingleShot()) {
        timer->setSingleShot(false);
        timer->setInterval(toMilliseconds(interval));
        timer->start();
      }
    } else {
      timer->deleteLater();
    }
    (*shared)();
    // The work may have cancelled its own token. deleteLater is needed because this code runs
    // inside the timer's own signal.
    if (token.isCancelled()) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

} // namespace lanternfly::app
