/*
 * Searches sysfs for a loopback video device by its label and reads the module's exclusive_caps
 * setting. find() tests for the device class, the module and the label in that order, so the
 * reason it returns fits the first obstacle met. Both functions read through lowerFirstLine(), so
 * letter case does not matter.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/V4l2LoopbackProbe.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <vector>

namespace lanternfly::V4l2LoopbackProbe {
namespace {

// A file that cannot be opened gives an empty string, which matches neither the label nor a flag
// value.
std::string lowerFirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
  return line;
}

} // namespace

Result find(const std::filesystem::path& sysRoot, const std::filesystem::path& devRoot) {
  std::error_code ec;
  const auto classDir = sysRoot / "class" / "video4linux";
  const bool loaded = std::filesystem::exists(sysRoot / "module" / "v4l2loopback", ec);
  if (!std::filesystem::is_directory(classDir, ec) && !loaded) {
    return {std::nullopt, "this kernel offers no video4linux devices (no " + classDir.string() +
                              "); load v4l2loopback where the kernel supports it: " + loadHint};
  }
  if (!loaded) {
    return {std::nullopt, std::string("v4l2loopback is not loaded; load it with: ") + loadHint};
  }
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(classDir, ec)) {
    entries.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting makes the choice repeatable when several labels
  // match. The order is textual: video10 comes before video2.
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    if (lowerFirstLine(entry / "name").find("lanternfly") != std::string::npos) {
      return {devRoot / entry.filename(), ""};
    }
  }
  return {std::nullopt, std::string("v4l2loopback is loaded but no device is labelled Lanternfly; reload it with: ") +
                            loadHint};
}

std::optional<bool> exclusiveCaps(int deviceIndex, const std::filesystem::path& sysRoot) {
  if (deviceIndex < 0) {
    return std::nullopt;
  }
  // A bool array parameter reads back as "Y,N,N,...", one entry per device.
  std::string values = lowerFirstLine(sysRoot / "module" / "v4l2loopback" / "parameters" / "exclusive_caps");
  size_t start = 0;
  // For "y,n,n" and index 1, one comma is passed, start becomes 2 and the value is "n". Index 3
  // runs out of commas and gives nothing.
  for (int i = 0; i < deviceIndex; ++i) {
    start = values.find(',', start);
    if (start == std::string::npos) {
      return std::nullopt;
    }
    ++start;
  }
  // For the last entry find() returns npos, and npos - start is still large enough for substr() to
  // run to the end.
  std::string value = values.substr(start, values.find(',', start) - start);
  if (value == "y" || value == "1") {
    return true;
  }
  if (value == "n" || value == "0") {
    return false;
  }
  return std::nullopt;
}

} // namespace lanternfly::V4l2LoopbackProbe
