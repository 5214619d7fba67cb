/*
 * Ends a process whose quit takes too long, using one watcher thread that sleeps until the limit
 * passes or a disarm wakes it. Both flags change under the lock and are never reset, so an object
 * can be armed once at most, and not at all after a disarm.
 */
#include "Lanternfly/App/Model/QuitDeadline.h"

#include <unistd.h>

#include <cstdio>

#include "platform/Log.h"

namespace lanternfly::app {

namespace {
void leaveNow() {
  platform::Log::get("studio.quillmere.Lanternfly", "App")
      .error("quit still running after {} s; leaving now", QuitDeadline::defaultLimit.count());
  // The log file's stream is a C stdio one: write out what it buffers.
  std::fflush(nullptr);
  ::_exit(0);
}
} // namespace

QuitDeadline::QuitDeadline(std::function<void()> expire) : expire_(expire ? std::move(expire) : leaveNow) {}

QuitDeadline::~QuitDeadline() { disarm(); }

void QuitDeadline::arm(Duration limit) {
  std::lock_guard hold(lock_);
  if (armed_ || disarmed_) {
    return;
  }
  armed_ = true;
  const auto end = std::chrono::steady_clock::now() + limit;
  watcher_ = std::thread([this, end] {
    std::unique_lock wait(lock_);
    if (wake_.wait_until(wait, end, [this] { return disarmed_; })) {
      return;
    }
    // Unlocked first, so isArmed() on another thread does not block while expire_ runs.
    wait.unlock();
    expire_();
  });
}

void QuitDeadline::disarm() {
  {
    std::lock_guard hold(lock_);
    disarmed_ = true;
  }
  wake_.notify_all();
  // A thread cannot join itself, so a disarm from within expire_ skips the join.
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) {
    watcher_.join();
  }
}

bool QuitDeadline::isArmed() const {
  std::lock_guard hold(lock_);
  return armed_ && !disarmed_;
}

} // namespace lanternfly::app
