#pragma once
// Bounds a quit as a whole: once armed, the process ends through `expire`
// when it is still running `limit` later, whatever the quit is waiting on
// (a flush, a join, a dialog that refuses to close, an event loop that never
// runs the answer). A watcher thread waits on a condition variable for the
// limit; disarm() or destruction ends it without calling `expire`.
//
// arm() and disarm() on any thread; `expire` runs on the watcher thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace lanternfly::app {

class QuitDeadline final {
public:
  using Duration = std::chrono::steady_clock::duration;
  static constexpr std::chrono::seconds defaultLimit{5};

  // `expire` must not return to a process that goes on (the default logs,
  // flushes the log and leaves with _exit(0)).
  explicit QuitDeadline(std::function<void()> expire = {});
  ~QuitDeadline();
  QuitDeadline(const QuitDeadline&) = delete;
  QuitDeadline& operator=(const QuitDeadline&) = delete;

  // Starts the watch; a second arm keeps the first limit.
  void arm(Duration limit = defaultLimit);
  // Ends the watch; `expire` is not called after this returns unless it had
  // already begun.
  void disarm();
  bool isArmed() const;

private:
  const std::function<void()> expire_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool armed_ = false;
  bool disarmed_ = false;
  std::thread watcher_;
};

} // namespace lanternfly::app
