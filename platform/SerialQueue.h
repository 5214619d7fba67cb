#pragma once
// A named serial queue: one thread that runs submitted work in order, plus
// one-shot and repeating timers on the same thread.
//
// Thread-safe: every member may be called from any thread, including from
// work running on the queue itself. Work runs only on the queue's thread, one
// item at a time, so state touched only from the queue needs no lock.
// Destroying the queue (or calling shutdown()) runs the work already
// submitted, drops pending timers, and joins the thread. The queue may be
// released from any thread, its own included (work or a timer holding the
// last reference to the queue's owner): on its own thread it runs the work
// already submitted inline, lets the thread go, and never blocks. Work and
// timers are destroyed with no lock held, so their captures may release
// anything, this queue too.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/Clock.h"

namespace lanternfly::platform {

// Cancels a timer or a delayed task. Cancelling is idempotent and safe from
// any thread; once cancel() returns, the work will not start (work already
// running on the queue finishes).
class CancelToken final {
public:
  CancelToken() = default;
  void cancel();
  bool isCancelled() const;
  bool isValid() const { return static_cast<bool>(state_); }
  // A fresh, uncancelled token, for executors other than SerialQueue.
  static CancelToken make();

private:
  friend class SerialQueue;
  struct State;
  explicit CancelToken(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

class SerialQueue final {
public:
  using Duration = std::chrono::nanoseconds;
  using Work = std::function<void()>;

  explicit SerialQueue(std::string name);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const { return name_; }

  // Runs `work` after everything submitted before it. Ignored after shutdown.
  void async(Work work);

  // Runs `work` on the queue and waits for it. Called from the queue itself it
  // runs inline (no deadlock). After shutdown it runs nothing and returns false.
  bool sync(const Work& work);

  // Runs `work` once after `delay`.
  CancelToken asyncAfter(Duration delay, Work work);

  // Runs `work` every `interval`, first after `interval` (or `firstDelay`).
  // A tick that runs late is not repeated to catch up.
  CancelToken scheduleRepeating(Duration interval, Work work, Duration firstDelay = Duration(-1));

  // True when called from work running on this queue.
  bool isCurrent() const;

  // Stops accepting work, runs what was submitted with async()/sync(), drops
  // timers, joins the thread. Idempotent. Called from the queue itself it runs
  // the submitted work inline and the thread ends after the current work.
  void shutdown();

private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Timer {
    Work work;
    std::shared_ptr<CancelToken::State> token;
    Duration interval{0}; // zero for one-shot
  };
  void run();
  CancelToken addTimer(Duration firstDelay, Duration interval, Work work);

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Work> ready_;
  std::multimap<TimePoint, Timer> timers_;
  bool stopping_ = false;
  // Points at a flag of run() while the thread runs; the destructor, when it
  // runs on the queue's own thread, sets it so run() leaves without touching
  // the freed queue. Only touched on the queue's thread.
  bool* released_ = nullptr;
  std::thread thread_;
};

// Where main-thread work goes: the Qt event loop in the application, a
// ManualExecutor in tests.
//
// Thread-safe: every member may be called from any thread. Work always runs on
// the main thread, in the order it became due; work posted with post() runs in
// FIFO order.
class MainExecutor {
public:
  using Duration = std::chrono::nanoseconds;
  using Work = std::function<void()>;

  virtual ~MainExecutor() = default;
  // Queues `work` to run on the main thread.
  virtual void post(Work work) = 0;
  // Runs `work` once on the main thread after `delay`.
  virtual CancelToken postAfter(Duration delay, Work work) = 0;
  // Runs `work` every `interval`, first after `interval` (or `firstDelay`).
  // A tick that runs late is not repeated to catch up.
  virtual CancelToken postRepeating(Duration interval, Work work, Duration firstDelay = Duration(-1)) = 0;
};

// Collects posted work until the test runs it; delayed work runs on a
// FakeClock that only advance() moves. Thread-safe.
class ManualExecutor final : public MainExecutor {
public:
  // Uses a clock of its own.
  ManualExecutor();
  // Uses `clock`, which must outlive the executor; code under test may read
  // the same clock.
  explicit ManualExecutor(FakeClock& clock);

  void post(Work work) override;
  CancelToken postAfter(Duration delay, Work work) override;
  CancelToken postRepeating(Duration interval, Work work, Duration firstDelay = Duration(-1)) override;

  // Runs everything posted so far, whatever that posts, and every timer due at
  // the clock's present time; returns the count.
  size_t runAll();
  // Moves the clock forward by `by`, stopping at each due timer in order to
  // run it (and what it posts); returns the count of work run.
  size_t advance(Duration by);
  size_t advanceSeconds(double seconds) {
    return advance(Duration(static_cast<int64_t>(seconds * 1e9)));
  }
  // Work posted with post() and not yet run.
  size_t pending() const;
  // Delayed and repeating work not cancelled.
  size_t pendingTimers() const;
  FakeClock& clock() { return *clock_; }

private:
  struct Timer {
    Work work;
    CancelToken token;
    int64_t intervalNs = 0; // zero for one-shot
  };
  CancelToken addTimer(int64_t firstDelayNs, int64_t intervalNs, Work work);
  // Takes the earliest timer due at or before `limitNs`, if any.
  bool takeDueTimer(int64_t limitNs, int64_t& dueNs, Timer& timer);
  size_t runReadyAndDue();

  std::unique_ptr<FakeClock> ownClock_;
  FakeClock* clock_;
  mutable std::mutex mutex_;
  std::deque<Work> work_;
  std::multimap<int64_t, Timer> timers_;
};

} // namespace lanternfly::platform
