#pragma once
// The queues of a detection feed: a given executor (tests), or a serial
// queue of the feed's own, which the feed drains and joins when released.

#include <memory>
#include <string>

#include "platform/QueueExecutor.h"
#include "platform/SerialQueue.h"

namespace lanternfly::feed_queues {

// `given`, or a new queue named `label` (kept in `own`).
inline std::shared_ptr<platform::MainExecutor> makeOrUse(std::shared_ptr<platform::MainExecutor> given,
                                                         const std::string& label,
                                                         std::shared_ptr<platform::SerialQueue>& own) {
  if (given) {
    return given;
  }
  own = std::make_shared<platform::SerialQueue>(label);
  return std::make_shared<platform::QueueExecutor>(own);
}

// Runs what was queued and joins the thread. A queue cannot join itself:
// released from its own thread it is left running (and kept) rather than
// freed under its own feet.
void shutDown(std::shared_ptr<platform::SerialQueue>& queue);

} // namespace lanternfly::feed_queues
