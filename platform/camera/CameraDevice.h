#pragma once
// One capture device as a backend describes it. Plain value type; the
// backend fills it from the device (V4L2: QUERYCAP, the format enumeration
// and sysfs) each time it lists devices.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/camera/CameraFormat.h"

namespace lanternfly::platform {

enum class CameraDeviceType { builtInWideAngleCamera, external, continuityCamera, other };

// The name of a device type as it appears in log lines.
std::string_view describe(CameraDeviceType type);

// How a device is attached, as a signed four-character code.
namespace CameraTransport {
constexpr int32_t code(char a, char b, char c, char d) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24 |
                              static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8 |
                              static_cast<uint32_t>(static_cast<uint8_t>(d)));
}
inline constexpr int32_t builtIn = code('b', 'l', 't', 'n');
inline constexpr int32_t usb = code('u', 's', 'b', ' ');
inline constexpr int32_t virtualDevice = code('v', 'i', 'r', 't');
inline constexpr int32_t continuity = code('a', 'r', 'p', 'l');
inline constexpr int32_t pci = code('p', 'c', 'i', ' ');
inline constexpr int32_t unknown = 0;
} // namespace CameraTransport

struct CameraDevice {
  std::string uniqueID;      // stable across replugs into the same port (V4L2: bus info)
  std::string localizedName; // what users see (V4L2: the card name)
  std::string manufacturer;  // USB manufacturer string, else the driver name
  std::string modelID;       // the model as the device names it
  CameraDeviceType deviceType = CameraDeviceType::other;
  int32_t transportType = CameraTransport::unknown;
  std::vector<CameraFormat> formats; // only formats the backend can deliver as BGRA, in the device's order
  std::string nodePath;              // where the backend opens it ("/dev/video0"); backend-specific
  bool operator==(const CameraDevice&) const = default;
};

} // namespace lanternfly::platform
