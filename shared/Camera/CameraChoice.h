#pragma once
// Which camera the feed opens and in which order cameras are listed: the
// three camera types in priority order, our own virtual camera kept out so
// the system never films its own output, virtual external cameras passed
// over unless nothing else is left, and the pinned camera first when present.
//
// Free functions over a device listing; safe on any thread.

#include <optional>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/camera/CameraDevice.h"
#include "shared/Camera/CameraDeviceInfo.h"

namespace lanternfly::CameraChoice {

// Built-in wide-angle, external, Continuity Camera: the types that count, best first.
inline constexpr platform::CameraDeviceType cameraTypes[] = {platform::CameraDeviceType::builtInWideAngleCamera,
                                                              platform::CameraDeviceType::external,
                                                              platform::CameraDeviceType::continuityCamera};

// The virtual camera this system publishes: maker and model both ours.
bool isOwnVirtualCamera(const platform::CameraDevice& device);

// The cameras to show, in display order (type priority, then name), without
// our own virtual camera. Logs every device found.
std::vector<CameraDeviceInfo> listing(const std::vector<platform::CameraDevice>& devices,
                                      const platform::Logger& log);

// The camera to open, given the pinned unique ID (none or empty: automatic).
std::optional<platform::CameraDevice> pickDevice(const std::vector<platform::CameraDevice>& devices,
                                                 const std::optional<std::string>& preferredUID,
                                                 const platform::Logger& log);

// Locale-aware ordering of camera names (true when `a` sorts before `b`).
bool namesInOrder(const std::string& a, const std::string& b);

} // namespace lanternfly::CameraChoice
