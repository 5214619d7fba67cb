/*
 * Moves SIGTERM and SIGINT out of signal context: the handler writes a byte to a file-scope pipe,
 * and the event loop wakes on it and runs the action or quits.
 */
#include "Lanternfly/App/Qt/SignalQuit.h"

#include <QCoreApplication>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/Log.h"

namespace lanternfly::app {

namespace {
int pipeFds[2] = {-1, -1};

void onSignal(int) {
  // write() may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(pipeFds[1], &byte, 1);
  errno = saved;
}
} // namespace

SignalQuit::SignalQuit() {
  // Non-blocking at both ends: a full pipe cannot hang the handler, and the drain loop ends once
  // the pipe is empty.
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    platform::Log::get("studio.quillmere.Lanternfly", "App").error("no signal pipe: {}", errno);
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    while (::read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    platform::Log::get("studio.quillmere.Lanternfly", "App").notice("quitting on a signal");
    if (action_) {
      action_();
    } else {
      QCoreApplication::quit();
    }
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

// The default dispositions come back before the pipe closes, so a late signal does not write to a
// closed descriptor.
SignalQuit::~SignalQuit() {
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  notifier_.reset();
  if (pipeFds[0] >= 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
  }
}

} // namespace lanternfly::app
