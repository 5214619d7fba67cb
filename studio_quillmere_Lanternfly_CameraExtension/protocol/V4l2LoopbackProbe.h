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

// What a device loaded without exclusive_caps=1 costs: it shows capture and
// output at once, and call applications that want a pure capture device skip it.
inline constexpr const char* noExclusiveCaps = "loaded without exclusive_caps=1; call applications will not list it";

// `sysRoot` and `devRoot` are "/sys" and "/dev" except in tests.
Result find(const std::filesystem::path& sysRoot = "/sys", const std::filesystem::path& devRoot = "/dev");

// The module's exclusive_caps parameter for its device number `deviceIndex`
// (the number in the device's bus_info "platform:v4l2loopback-NNN"); nothing
// when it cannot be read.
std::optional<bool> exclusiveCaps(int deviceIndex, const std::filesystem::path& sysRoot = "/sys");

} // namespace lanternfly::V4l2LoopbackProbe
