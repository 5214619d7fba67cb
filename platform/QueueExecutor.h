#pragma once
// A SerialQueue seen through the MainExecutor interface, so that code which
// schedules its work through an executor (the frame pump, the tracking
// feeds) runs on a named queue thread in the application and on a
// ManualExecutor in tests.
//
// Thread-safe like SerialQueue. The executor keeps the queue alive, so work
// posted late (after a shutdown) is dropped, never sent to a freed queue.

#include <memory>

#include "platform/SerialQueue.h"

namespace lanternfly::platform {

class QueueExecutor final : public MainExecutor {
public:
  explicit QueueExecutor(std::shared_ptr<SerialQueue> queue) : queue_(std::move(queue)) {}

  void post(Work work) override { queue_->async(std::move(work)); }
  CancelToken postAfter(Duration delay, Work work) override {
    return queue_->asyncAfter(delay, std::move(work));
  }
  CancelToken postRepeating(Duration interval, Work work, Duration firstDelay = Duration(-1)) override {
    return queue_->scheduleRepeating(interval, std::move(work), firstDelay);
  }
  SerialQueue& queue() { return *queue_; }

private:
  const std::shared_ptr<SerialQueue> queue_;
};

} // namespace lanternfly::platform
