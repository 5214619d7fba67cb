/*
 * Picks the camera source from one environment variable: an exact match gives the synthetic
 * camera, a prefix match the picture camera, and any other value, or none, falls through to V4L2.
 * Only the V4L2 backend takes the published identity and has its monitoring started here.
 */
#include "platform/camera/CameraBackend.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/Log.h"
#include "platform/camera/PictureCameraBackend.h"
#include "platform/camera/SyntheticCameraBackend.h"
#include "platform/camera/V4l2CameraBackend.h"

namespace lanternfly::platform {

std::shared_ptr<CameraBackend> CameraBackend::makeForEnvironment(const PublishedCameraIdentity& published) {
  const char* choice = std::getenv("LANTERNFLY_CAMERA");
  if (choice && std::string_view(choice) == "synthetic") {
    Log::get("studio.quillmere.Lanternfly", "CameraBackend").info("using the synthetic camera");
    return std::make_shared<SyntheticCameraBackend>();
  }
  constexpr std::string_view picturePrefix = "picture:";
  if (choice && std::string_view(choice).starts_with(picturePrefix)) {
    std::vector<std::filesystem::path> files;
    std::string_view list = std::string_view(choice).substr(picturePrefix.size());
    // Each pass cuts one path off the front: "picture:a.jpg,b.jpg" gives a.jpg, then b.jpg. With
    // no comma left, substr() takes the whole rest. A trailing comma adds no entry.
    while (!list.empty()) {
      const size_t comma = list.find(',');
      files.emplace_back(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    auto backend = std::make_shared<PictureCameraBackend>(files);
    auto& log = Log::get("studio.quillmere.Lanternfly", "CameraBackend");
    // An error is only logged, so the caller still gets the picture camera and never a real one
    // instead.
    if (backend->error().empty()) {
      log.info("using the picture camera ({} pictures)", files.size());
    } else {
      log.error("the picture camera has no picture: {}", Log::priv(backend->error()));
    }
    return backend;
  }
  auto backend = std::make_shared<V4l2CameraBackend>(V4l2Io::system(), Clock::system(), HotplugMonitor::makeUdev(),
                                                     published);
  backend->startMonitoring();
  return backend;
}

} // namespace lanternfly::platform
