/*
 * Creates a GL context on a separate thread and keeps just its renderer in the returned device.
 * Joining the thread before the results are read means they need no lock. A failed context is
 * logged with its cause and rethrown with the general message.
 */
#include "Lanternfly/App/Model/GpuProbe.h"

#include <thread>

#include "platform/Log.h"
#include "platform/gl/GpuContext.h"

namespace lanternfly::app {

std::shared_ptr<GpuDevice> probeGpuDevice() {
  std::shared_ptr<GpuDevice> device;
  std::string failure;
  std::thread([&] {
    try {
      auto context = platform::GpuContext::create();
      device = std::make_shared<GpuDevice>(GpuDevice{context->glRenderer()});
    } catch (const platform::GpuContextError& e) {
      failure = e.what();
    }
  }).join();
  if (!device) {
    platform::Log::get("studio.quillmere.Lanternfly", "App").error("no GPU context: {}", failure);
    throw GpuUnavailableError(std::string(platform::GpuContext::unavailableMessage));
  }
  return device;
}

} // namespace lanternfly::app
