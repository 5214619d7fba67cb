/*
 * Dispatches epoll events to callbacks looked up by token, then runs the posted work. watch()
 * stores an entry and gives its token to both epoll and the returned Watch, which removes the
 * entry again on reset. Other threads share the mutex-guarded queue, the stop flag and the
 * eventfd, whose write ends a blocking epoll_wait.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"

#include <cerrno>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/ipc/IpcError.h"

namespace lanternfly {

namespace {
constexpr uint64_t wakeToken = 0;
}

EventLoop::Watch& EventLoop::Watch::operator=(Watch&& o) noexcept {
  if (this != &o) {
    reset();
    loop_ = std::exchange(o.loop_, nullptr);
    token_ = o.token_;
  }
  return *this;
}

void EventLoop::Watch::reset() {
  if (loop_) {
    // Clears loop_ before unwatching, so a second reset does nothing.
    std::exchange(loop_, nullptr)->unwatch(token_);
  }
}

EventLoop::EventLoop()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!epoll_ || !wake_) {
    throw platform::IpcError::fromErrno("cannot create the event loop", errno);
  }
  epoll_event ev{EPOLLIN, {.u64 = wakeToken}};
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev);
}

EventLoop::Watch EventLoop::watch(int fd, uint32_t events, Callback callback) {
  // Tokens count up and are not reused, so an event still pending in a batch for a removed watch
  // cannot reach a newer one whose descriptor got the same number.
  uint64_t token = nextToken_++;
  epoll_event ev{events, {.u64 = token}};
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
    throw platform::IpcError::fromErrno("cannot watch a descriptor", errno);
  }
  entries_.emplace(token, Entry{fd, std::move(callback)});
  return Watch(this, token);
}

void EventLoop::unwatch(uint64_t token) {
  auto it = entries_.find(token);
  if (it == entries_.end()) {
    return;
  }
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd, nullptr);
  entries_.erase(it);
}

void EventLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(work));
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t r = ::write(wake_.get(), &one, sizeof one);
}

void EventLoop::runPosted() {
  for (;;) {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(postedMutex_);
      // Taken under the lock but run outside it, so work may itself call post(); the outer loop
      // then runs that too before returning.
      work.swap(posted_);
    }
    if (work.empty()) {
      return;
    }
    for (auto& w : work) {
      w();
    }
  }
}

void EventLoop::runOnce(int timeoutMs) {
  epoll_event events[32];
  int n = ::epoll_wait(epoll_.get(), events, 32, timeoutMs);
  // A failed wait, such as one interrupted by a signal, gives -1: no events are handled, but
  // posted work still runs.
  for (int i = 0; i < n; ++i) {
    uint64_t token = events[i].data.u64;
    if (token == wakeToken) {
      uint64_t v;
      // Resets the eventfd counter; unread, it would keep waking the level-triggered epoll.
      [[maybe_unused]] ssize_t r = ::read(wake_.get(), &v, sizeof v);
      continue;
    }
    // Looked up per event: an earlier callback of this batch may have removed it.
    auto it = entries_.find(token);
    if (it != entries_.end()) {
      Callback cb = it->second.callback; // a copy: the callback may unwatch itself
      cb(events[i].events);
    }
  }
  runPosted();
}

void EventLoop::run() {
  while (!stopped_.load()) {
    runOnce(-1);
  }
}

void EventLoop::stop() {
  stopped_.store(true);
  // Empty work, posted after the flag is set, wakes a loop that waits without a timeout.
  post([] {});
}

} // namespace lanternfly
