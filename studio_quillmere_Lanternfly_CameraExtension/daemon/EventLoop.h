#pragma once
// The daemon's one event loop: epoll over sockets, timers and signals, plus
// work posted to run after the current batch of events (so an object can
// remove itself from inside its own callback).
//
// Single-threaded: created, run and destroyed on the daemon's main thread;
// only post() and stop() may be called from other threads (they wake the loop
// through an eventfd).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/ipc/ScopedFd.h"

namespace lanternfly {

class EventLoop final {
public:
  using Callback = std::function<void(uint32_t events)>;

  // Unwatches its descriptor when destroyed. Move-only.
  class Watch final {
  public:
    Watch() = default;
    Watch(EventLoop* loop, uint64_t token) : loop_(loop), token_(token) {}
    Watch(Watch&& o) noexcept : loop_(std::exchange(o.loop_, nullptr)), token_(o.token_) {}
    Watch& operator=(Watch&& o) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { reset(); }
    void reset();

  private:
    EventLoop* loop_ = nullptr;
    uint64_t token_ = 0;
  };

  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Calls `callback` with the epoll events whenever `fd` is ready for
  // `events` (EPOLLIN, EPOLLOUT...). Throws platform::IpcError.
  [[nodiscard]] Watch watch(int fd, uint32_t events, Callback callback);
  // Runs `work` on the loop thread after the events of the current iteration.
  // Thread-safe.
  void post(std::function<void()> work);
  // Keeps `object` alive until the current events are dispatched: how a
  // connection is destroyed from inside its own callback.
  void releaseLater(std::shared_ptr<void> object) {
    post([object = std::move(object)] {});
  }

  // Waits up to `timeoutMs` (-1: forever) and dispatches what is ready.
  void runOnce(int timeoutMs);
  // Dispatches until stop().
  void run();
  // Thread-safe.
  void stop();
  bool stopped() const { return stopped_.load(); }

private:
  void unwatch(uint64_t token);
  void runPosted();

  struct Entry {
    int fd;
    Callback callback;
  };
  platform::ScopedFd epoll_;
  platform::ScopedFd wake_;
  uint64_t nextToken_ = 1;
  std::unordered_map<uint64_t, Entry> entries_;
  std::mutex postedMutex_;
  std::vector<std::function<void()>> posted_;
  std::atomic<bool> stopped_{false};
};

} // namespace lanternfly
