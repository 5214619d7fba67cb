#pragma once
// The kernel's table of mounts (/proc/self/mountinfo), read as the list of
// mount points and the device mounted at each.
//
// Thread-safe: pure functions.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lanternfly {

struct MountEntry {
  std::string source;                 // "/dev/sdb1", or what the file system names
  std::filesystem::path mountPoint;
  bool operator==(const MountEntry&) const = default;
};

// Parses mountinfo text; lines that do not parse are skipped. Octal escapes
// (\040 for a space, ...) in the mount point and source are decoded.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// Reads and parses the file; empty when it cannot be read.
std::vector<MountEntry> readMountInfo(const std::filesystem::path& file);

} // namespace lanternfly
