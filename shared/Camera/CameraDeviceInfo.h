#pragma once
// One camera as listed to the user: its unique ID (what the camera choice
// persists), its name, what kind of camera it is and how it is attached.
// Plain value type; equal when all four fields are equal.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/camera/CameraDevice.h"

namespace lanternfly {

struct CameraDeviceInfo {
  enum class Kind : uint8_t { continuity, external, builtIn, other };
  // `virtual_` is the case printed as "virtual".
  enum class Transport : uint8_t { continuity, usb, builtIn, virtual_, other };

  std::string id;
  std::string name;
  Kind kind = Kind::other;
  Transport transport = Transport::other;

  CameraDeviceInfo() = default;
  CameraDeviceInfo(std::string id, std::string name, Kind kind, Transport transport)
      : id(std::move(id)), name(std::move(name)), kind(kind), transport(transport) {}
  explicit CameraDeviceInfo(const platform::CameraDevice& device);

  bool isVirtual() const { return transport == Transport::virtual_; }
  bool isContinuity() const { return kind == Kind::continuity; }
  bool operator==(const CameraDeviceInfo&) const = default;

  static Kind kindFor(platform::CameraDeviceType type);
  static Transport transportFor(int32_t transportType, platform::CameraDeviceType type);
};

// The case names, as the diagnostics report prints them.
std::string_view describe(CameraDeviceInfo::Kind kind);
std::string_view describe(CameraDeviceInfo::Transport transport);

} // namespace lanternfly

template <> struct std::hash<lanternfly::CameraDeviceInfo> {
  size_t operator()(const lanternfly::CameraDeviceInfo& info) const noexcept;
};
