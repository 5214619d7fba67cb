#pragma once
// Finds the v4l2loopback device labelled "Lanternfly" by its card label in
// sysfs, never by a fixed /dev/videoN (those collide with real cameras), and
// says in words why there is none. Shared by the daemon, which publishes to
// the device, and the application's installer, which checks the kernel side.

#include <filesystem>
#include <optional>
#include <string>

namespace lanternfly::V4l2LoopbackProbe {

struct Result {
  std::optional<std::filesystem::path> node; // e.g. /dev/video3
  std::string reason;                        // why there is no node
};

// How a user makes the device appear.
inline constexpr const char* loadHint = "sudo modprobe v4l2loopback exclusive_caps=1 card_label=Lanternfly";

// `sysRoot` and `devRoot` are "/sys" and "/dev" except in tests.
Result find(const std::filesystem::path& sysRoot = "/sys", const std::filesystem::path& devRoot = "/dev");

} // namespace lanternfly::V4l2LoopbackProbe
