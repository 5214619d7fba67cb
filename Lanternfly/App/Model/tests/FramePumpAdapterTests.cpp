// Stopping the frame pump from the main thread (a camera removal, a
// relaunch) never waits for the pump's queue.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "Lanternfly/App/Model/FramePumpAdapter.h"
#include "platform/SerialQueue.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "platform/settings/Settings.h"
#include "shared/Motion/AppearanceDriver.h"

namespace lanternfly::app {
namespace {

using namespace std::chrono_literals;

// The queue is busy (a start compiling shaders takes seconds) and someone
// else holds the pump too: stop() still returns at once, and the pump stops
// once its queue gets to it; releasing the adapter then releases the pump on
// this thread.
TEST(FramePumpAdapter, StopReturnsAtOnceWhileTheQueueIsBusy) {
  platform::ManualExecutor main;
  platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
  FramePump::Environment environment;
  environment.appearanceDriver = std::make_shared<AppearanceDriver>(OverlayTransform::day4Default, 0.3);
  environment.compositePreview = std::make_shared<CompositePreview>();
  environment.main = &main;
  environment.settings = &settings;
  auto adapter = std::make_unique<FramePumpAdapter>(std::move(environment));
  std::shared_ptr<FramePump> alsoHeld = adapter->pump().shared_from_this();
  const std::weak_ptr<FramePump> pump = alsoHeld;

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  adapter->pump().onQueue([released](FramePump&) { released.wait(); });
  auto stopping = std::async(std::launch::async, [&] { adapter->stop(); });
  const bool returned = stopping.wait_for(5s) == std::future_status::ready;
  release.set_value();
  stopping.wait();
  EXPECT_TRUE(returned) << "stop() waited for the pump queue";
  EXPECT_FALSE(adapter->pump().isRunning());
  // Let go by its other holder, the pump goes with the adapter, here.
  alsoHeld.reset();
  adapter.reset();
  EXPECT_TRUE(pump.expired());
}

} // namespace
} // namespace lanternfly::app
