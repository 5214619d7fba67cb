/*
 * Maps a device type to its log name; a value outside the enumeration also leaves the switch and
 * gives "other".
 */
#include "platform/camera/CameraDevice.h"

namespace lanternfly::platform {

std::string_view describe(CameraDeviceType type) {
  switch (type) {
  case CameraDeviceType::builtInWideAngleCamera:
    return "builtInWideAngleCamera";
  case CameraDeviceType::external:
    return "external";
  case CameraDeviceType::continuityCamera:
    return "continuityCamera";
  case CameraDeviceType::other:
    break;
  }
  return "other";
}

} // namespace lanternfly::platform
