#pragma once
// Turns SIGTERM and SIGINT into a quit of the Qt event loop, so a signal
// takes the same ordered path out as closing the window: the signal handler
// only writes a byte to a pipe, a QSocketNotifier on the GUI thread reads it.
//
// One per process; create and destroy it on the GUI thread.

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace lanternfly::app {

class SignalQuit final : public QObject {
public:
  SignalQuit();
  ~SignalQuit() override;

private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace lanternfly::app
