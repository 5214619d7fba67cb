/*
 * Ends a queue that a feed made for itself. On each path the caller's pointer is left empty, so a
 * repeated call returns at once.
 */
#include "shared/Tracking/FeedQueues.h"

#include "platform/Log.h"

namespace lanternfly::feed_queues {

void shutDown(std::shared_ptr<platform::SerialQueue>& queue) {
  if (!queue) {
    return;
  }
  if (queue->isCurrent()) {
    platform::Log::get("studio.quillmere.Lanternfly", "Tracking")
        .fault("feed released on its own queue {}; the queue is kept", queue->name());
    new std::shared_ptr<platform::SerialQueue>(std::move(queue)); // deliberately kept for the process's life
    return;
  }
  queue->shutdown();
  queue.reset();
}

} // namespace lanternfly::feed_queues
