/*
 * Turns a platform camera device into the plain value shown in camera lists, and gives that value
 * its printed names and its hash. The constructor copies the ID and name and sorts the device's
 * type and transport code into two small enums. Nothing here keeps state, so each result depends
 * on the arguments alone.
 */
#include "shared/Camera/CameraDeviceInfo.h"

namespace lanternfly {

using platform::CameraDeviceType;
namespace CameraTransport = platform::CameraTransport;

CameraDeviceInfo::CameraDeviceInfo(const platform::CameraDevice& device)
    : id(device.uniqueID), name(device.localizedName), kind(kindFor(device.deviceType)),
      transport(transportFor(device.transportType, device.deviceType)) {}

CameraDeviceInfo::Kind CameraDeviceInfo::kindFor(CameraDeviceType type) {
  switch (type) {
  case CameraDeviceType::continuityCamera:
    return Kind::continuity;
  case CameraDeviceType::external:
    return Kind::external;
  case CameraDeviceType::builtInWideAngleCamera:
    return Kind::builtIn;
  case CameraDeviceType::other:
    break;
  }
  return Kind::other;
}

// The transport code decides first; the device type is consulted only when the code is none of the
// four known ones. With an unknown code a built-in camera still gives builtIn, while an external
// one gives other, since its type does not tell how it is attached.
CameraDeviceInfo::Transport CameraDeviceInfo::transportFor(int32_t transportType, CameraDeviceType type) {
  switch (transportType) {
  case CameraTransport::builtIn:
    return Transport::builtIn;
  case CameraTransport::usb:
    return Transport::usb;
  case CameraTransport::virtualDevice:
    return Transport::virtual_;
  case CameraTransport::continuity:
    return Transport::continuity;
  default:
    break;
  }
  switch (type) {
  case CameraDeviceType::continuityCamera:
    return Transport::continuity;
  case CameraDeviceType::builtInWideAngleCamera:
    return Transport::builtIn;
  default:
    return Transport::other;
  }
}

std::string_view describe(CameraDeviceInfo::Kind kind) {
  switch (kind) {
  case CameraDeviceInfo::Kind::continuity:
    return "continuity";
  case CameraDeviceInfo::Kind::external:
    return "external";
  case CameraDeviceInfo::Kind::builtIn:
    return "builtIn";
  case CameraDeviceInfo::Kind::other:
    break;
  }
  return "other";
}

std::string_view describe(CameraDeviceInfo::Transport transport) {
  switch (transport) {
  case CameraDeviceInfo::Transport::continuity:
    return "continuity";
  case CameraDeviceInfo::Transport::usb:
    return "usb";
  case CameraDeviceInfo::Transport::builtIn:
    return "builtIn";
  case CameraDeviceInfo::Transport::virtual_:
    return "virtual";
  case CameraDeviceInfo::Transport::other:
    break;
  }
  return "other";
}

} // namespace lanternfly

size_t std::hash<lanternfly::CameraDeviceInfo>::operator()(const lanternfly::CameraDeviceInfo& info) const noexcept {
  size_t h = std::hash<std::string>()(info.id);
  // Each step also folds in the shifted running hash, so order counts: swapping ID and name
  // normally changes the result. All four fields that equality compares go in.
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<std::string>()(info.name));
  mix(static_cast<size_t>(info.kind));
  mix(static_cast<size_t>(info.transport));
  return h;
}
