#include "Lanternfly/App/Model/FramePumpAdapter.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "platform/Log.h"

namespace lanternfly::app {

FramePumpAdapter::FramePumpAdapter(FramePump::Environment environment)
    : pump_(FramePump::create(std::move(environment))) {}

// Work on the pump queue holds the pump while it runs (a start may be
// compiling the compositor's shaders). Were the last reference to go there,
// the pump would tear down on its own queue while the process goes on
// exiting, and the GL driver's exit-time clean-up would pull memory from
// under it. So the adapter stays the pump's only lasting owner (everyone else
// holds it weakly or for one call) and, before letting go, waits until the
// queue has done everything posted before the stop, through work that does
// not hold the pump itself. Other threads lock the pump only for a call;
// one in progress then is given a moment to end, so that releasing the pump
// here joins its queue and its camera on this thread.
FramePumpAdapter::~FramePumpAdapter() {
  stop();
  if (!pump_) {
    return;
  }
  auto drained = std::make_shared<std::promise<void>>();
  auto done = drained->get_future();
  pump_->afterQueuedWork([drained] { drained->set_value(); });
  const auto limit = std::chrono::steady_clock::now() + drainLimit;
  if (done.wait_until(limit) != std::future_status::ready) {
    platform::Log::get("studio.quillmere.Lanternfly", "App").error("the frame pump did not stop in time");
  }
  while (pump_.use_count() > 1 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pump_.reset();
}

// Only asks: the pump stops on its own queue, so neither a camera removal nor
// a relaunch waits there (a start still compiling shaders can take seconds).
void FramePumpAdapter::stop() {
  if (!pump_ || stopped_) {
    return;
  }
  stopped_ = true;
  pump_->stop();
}

void FramePumpAdapter::setDeckIdentity(const std::optional<std::string>& identity,
                                       std::function<void(const RestoredDeck&)> answer) {
  if (!answer) {
    pump_->setDeckIdentity(identity);
    return;
  }
  pump_->setDeckIdentity(identity, [answer = std::move(answer)](const FramePump::RestoredDeck& restored) {
    RestoredDeck converted;
    if (restored.currentPage && *restored.currentPage >= 0 && *restored.currentPage <= INT32_MAX) {
      converted.currentPage = static_cast<int>(*restored.currentPage);
    }
    converted.windowTransform = restored.windowTransform;
    answer(converted);
  });
}

void FramePumpAdapter::setPinchSessionHandlers(std::function<void()> started, std::function<void()> ended) {
  auto& controller = pump_->pinchController();
  controller.onSessionStarted = std::move(started);
  controller.onSessionEnded = std::move(ended);
}

} // namespace lanternfly::app
