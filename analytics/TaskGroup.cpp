/*
 * Runs each piece of work on its own thread and keeps that thread until it can be joined. The
 * mutex guards the task list and the stopped flag, so a spawn either lands in the list before
 * stopAndJoin() takes it or starts nothing. Finished threads are joined at the next spawn.
 */
#include "analytics/TaskGroup.h"

#include <algorithm>

namespace lanternfly {

std::shared_future<void> TaskGroup::spawn(std::function<void(std::stop_token)> work) {
  auto promise = std::make_shared<std::promise<void>>();
  std::shared_future<void> future = promise->get_future().share();
  std::lock_guard lock(mutex_);
  if (stopped_) {
    promise->set_value();
    return future;
  }
  reapFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([work = std::move(work), promise, done, token = stop_.get_token()] {
    try {
      work(token);
    } catch (...) {
      // A task reports through its own state; the waiter only needs the end.
    }
    // Set before the promise, so whoever has waited on the future finds this task ready to be
    // reaped at the next spawn.
    done->store(true);
    promise->set_value();
  });
  tasks_.push_back({std::move(thread), std::move(done)});
  return future;
}

void TaskGroup::reapFinished() {
  auto finished = std::partition(tasks_.begin(), tasks_.end(), [](const Task& t) { return !t.done->load(); });
  for (auto it = finished; it != tasks_.end(); ++it) {
    it->thread.join();
  }
  tasks_.erase(finished, tasks_.end());
}

void TaskGroup::stopAndJoin() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    stop_.request_stop();
    tasks.swap(tasks_);
  }
  // Joined without the lock: a task that is still running may call spawn(), which needs the mutex
  // to return.
  for (Task& task : tasks) {
    task.thread.join();
  }
}

} // namespace lanternfly
