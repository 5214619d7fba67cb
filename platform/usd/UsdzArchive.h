#pragma once
// A USDZ package: an uncompressed ZIP archive whose first entry is the root
// layer. Only what a package may hold is accepted: stored (method 0),
// unencrypted, non-ZIP64 entries whose data lie inside the file and match
// their CRC-32. Anything else is refused with a UsdError naming the package
// and the entry or record.
//
// A value type: safe to use from any thread once opened.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usd/UsdBytes.h"

namespace lanternfly::platform {

class UsdzArchive final {
public:
  struct Entry {
    std::string name;
    size_t offset = 0; // of the entry's data within the package
    size_t size = 0;
  };

  // Reads the central directory. Throws UsdError on a damaged or unsupported
  // package.
  static UsdzArchive open(UsdBytes bytes, std::string fileName);
  // True when the bytes start like a ZIP archive.
  static bool looksLikeZip(std::span<const uint8_t> bytes);

  const std::string& fileName() const { return fileName_; }
  const std::vector<Entry>& entries() const { return entries_; }
  // The entry with exactly that name, or null.
  const Entry* find(std::string_view name) const;
  std::span<const uint8_t> data(const Entry& entry) const;
  // The entry's bytes as their own buffer.
  UsdBytes copy(const Entry& entry) const;

private:
  UsdzArchive(UsdBytes bytes, std::string fileName) : bytes_(std::move(bytes)), fileName_(std::move(fileName)) {}

  UsdBytes bytes_;
  std::string fileName_;
  std::vector<Entry> entries_;
};

} // namespace lanternfly::platform
