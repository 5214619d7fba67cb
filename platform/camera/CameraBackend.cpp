#include "platform/camera/CameraBackend.h"

#include <cstdlib>
#include <string_view>

#include "platform/Log.h"
#include "platform/camera/SyntheticCameraBackend.h"
#include "platform/camera/V4l2CameraBackend.h"

namespace lanternfly::platform {

std::shared_ptr<CameraBackend> CameraBackend::makeForEnvironment(const PublishedCameraIdentity& published) {
  const char* choice = std::getenv("LANTERNFLY_CAMERA");
  if (choice && std::string_view(choice) == "synthetic") {
    Log::get("studio.quillmere.Lanternfly", "CameraBackend").info("using the synthetic camera");
    return std::make_shared<SyntheticCameraBackend>();
  }
  auto backend = std::make_shared<V4l2CameraBackend>(V4l2Io::system(), Clock::system(), HotplugMonitor::makeUdev(),
                                                     published);
  backend->startMonitoring();
  return backend;
}

} // namespace lanternfly::platform
