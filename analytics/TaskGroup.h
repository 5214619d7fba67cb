#pragma once
// Threads that run work for one owner (the analytics facade's flush tasks).
// Each task gets the group's stop token; stopAndJoin() requests stop and
// waits for every task, so tasks may use their owner until then.
//
// Thread-safe: spawn() may be called from any thread, also from a task.

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace lanternfly {

class TaskGroup final {
public:
  TaskGroup() = default;
  ~TaskGroup() { stopAndJoin(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `work` on a new thread; the future is ready when it returns. After
  // stopAndJoin() nothing runs and the future is ready at once.
  std::shared_future<void> spawn(std::function<void(std::stop_token)> work);

  // Requests stop, then waits for every task. Must not be called from a task.
  void stopAndJoin();

private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reapFinished(); // with mutex_ held

  std::mutex mutex_;
  std::stop_source stop_;
  std::vector<Task> tasks_;
  bool stopped_ = false;
};

} // namespace lanternfly
