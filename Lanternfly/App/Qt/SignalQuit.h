#pragma once
// Turns SIGTERM and SIGINT into the application's ordinary quit, so a signal
// takes the same ordered path out as the Quit command (open dialogs
// dismissed, analytics given its time): the signal handler only writes a
// byte to a pipe, a QSocketNotifier on the GUI thread reads it and runs the
// quit action. Until one is set, and after it is cleared, the action is a
// plain quit of the event loop.
//
// One per process; create and destroy it on the GUI thread.

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace lanternfly::app {

class SignalQuit final : public QObject {
public:
  SignalQuit();
  ~SignalQuit() override;

  // What a signal runs; empty: quit the event loop.
  void setAction(std::function<void()> action) { action_ = std::move(action); }

private:
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> action_;
};

} // namespace lanternfly::app
