/*
 * Runs one timerfd as either a periodic or a one-shot timer, with the loop callback reading it and
 * calling onFire_. Each start or cancel replaces the whole earlier setting, so the last call wins.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeriodicTimer.h"

#include <algorithm>
#include <cerrno>

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/ipc/IpcError.h"

namespace lanternfly {

PeriodicTimer::PeriodicTimer(EventLoop& loop, std::function<void()> onFire)
    : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), onFire_(std::move(onFire)) {
  if (!fd_) {
    throw platform::IpcError::fromErrno("cannot create a timer", errno);
  }
  watch_ = loop.watch(fd_.get(), EPOLLIN, [this](uint32_t) {
    uint64_t expirations = 0;
    // The read ends the readiness and returns the count of expirations, used only as proof that
    // the timer expired; after a re-arm there may be nothing to read.
    if (::read(fd_.get(), &expirations, sizeof expirations) == sizeof expirations && active_) {
      // Set before the call, so that onFire_ may start the timer again without having active_
      // overwritten afterwards.
      active_ = !once_;
      onFire_();
    }
  });
}

void PeriodicTimer::start(int64_t periodNs) {
  itimerspec spec{};
  spec.it_interval.tv_sec = periodNs / 1'000'000'000;
  spec.it_interval.tv_nsec = periodNs % 1'000'000'000;
  spec.it_value.tv_nsec = 1; // the earliest possible first firing: "now"
  ::timerfd_settime(fd_.get(), 0, &spec, nullptr);
  active_ = true;
  once_ = false;
}

void PeriodicTimer::startOnce(int64_t delayNs) {
  itimerspec spec{};
  delayNs = std::max<int64_t>(delayNs, 1); // zero would disarm it
  spec.it_value.tv_sec = delayNs / 1'000'000'000;
  spec.it_value.tv_nsec = delayNs % 1'000'000'000;
  ::timerfd_settime(fd_.get(), 0, &spec, nullptr);
  active_ = true;
  once_ = true;
}

void PeriodicTimer::cancel() {
  itimerspec off{};
  ::timerfd_settime(fd_.get(), 0, &off, nullptr);
  active_ = false;
}

} // namespace lanternfly
