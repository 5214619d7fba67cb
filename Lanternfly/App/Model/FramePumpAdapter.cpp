#include "Lanternfly/App/Model/FramePumpAdapter.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "platform/Log.h"

namespace lanternfly::app {

FramePumpAdapter::FramePumpAdapter(FramePump::Environment environment)
    : pump_(FramePump::create(std::move(environment))) {}

FramePumpAdapter::~FramePumpAdapter() {
  stop();
  pump_.reset();
}

// Work on the pump queue holds the pump while it runs (a start may be
// compiling the compositor's shaders). Were the last reference to go there,
// the pump would tear down on its own queue while the process goes on
// exiting, and the GL driver's exit-time clean-up would pull memory from
// under it. So: stop, wait until the queue has done everything before the
// stop and let go of the pump, and only then release it here, which joins
// the queue.
void FramePumpAdapter::stop() {
  if (!pump_ || stopped_) {
    return;
  }
  stopped_ = true;
  pump_->stop();
  auto drained = std::make_shared<std::promise<void>>();
  auto done = drained->get_future();
  pump_->onQueue([drained](FramePump&) { drained->set_value(); });
  const auto limit = std::chrono::steady_clock::now() + drainLimit;
  if (done.wait_until(limit) != std::future_status::ready) {
    platform::Log::get("studio.quillmere.Lanternfly", "App").error("the frame pump did not stop in time");
    return;
  }
  while (pump_.use_count() > 1 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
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
