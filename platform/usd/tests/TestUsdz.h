/*
 * Builds small ZIP packages in memory and reads fixture files, so tests can feed both to the USD
 * code as byte buffers. makeUsdz writes the local entries into one string while collecting the
 * central directory in another, then joins them and adds the end record. bytesOf turns the result,
 * or any text, into the shared buffer type that the readers take.
 */
#pragma once
// Test helpers: a USDZ writer (stored entries, data aligned to 64 bytes
// through the local header's extra field) and fixture access.

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/usd/UsdBytes.h"

namespace lanternfly::testusd {

struct ZipEntry {
  std::string name;
  std::string data;
  // Only a label: makeUsdz writes the data as given whatever the method says, which lets a test
  // produce an entry that claims to be compressed.
  uint16_t method = 0; // 0 stored; anything else marks it compressed
  uint16_t flags = 0;
};

// Writes the low 16 bits, low byte first, whatever the host's byte order. Higher bits are dropped,
// so 0x04034b50 through put32 becomes the bytes 50 4B 03 04.
inline void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

inline std::string makeUsdz(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string directory;
  for (const ZipEntry& e : entries) {
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    // Taken before the header is appended, because the central directory must point at the start
    // of the local header.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    size_t headerEnd = out.size() + 30 + e.name.size();
    // The 4 bytes of id and size are counted before rounding up. For a first entry named
    // "model.usda" the header ends at 40, so the padding is 64 - 44 = 20, pad is 24 and the data
    // start at 64. The outer remainder turns a full 64 into 0 when the data are already aligned.
    size_t pad = (64 - (headerEnd + 4) % 64) % 64 + 4; // extra field: id, size, padding
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(e.data.size()));
    put32(out, static_cast<uint32_t>(e.data.size()));
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, static_cast<uint32_t>(pad));
    out += e.name;
    put16(out, 0x1986);
    put16(out, static_cast<uint32_t>(pad - 4));
    out.append(pad - 4, '\0');
    out += e.data;

    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, e.flags);
    put16(directory, e.method);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, crc);
    put32(directory, static_cast<uint32_t>(e.data.size()));
    put32(directory, static_cast<uint32_t>(e.data.size()));
    put16(directory, static_cast<uint32_t>(e.name.size()));
    // The directory record has no extra field of its own; the alignment padding exists only in the
    // local header.
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory += e.name;
  }
  // Must be read before the directory is appended, since afterwards out.size() would give its end.
  const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(directory.size()));
  put32(out, directoryOffset);
  put16(out, 0);
  return out;
}

inline platform::UsdBytes bytesOf(const std::string& text) {
  return std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
}

inline std::filesystem::path fixturesDir() { return std::filesystem::path(LF_FIXTURES_DIR) / "usd"; }

inline bool haveFixtures() { return std::filesystem::is_directory(fixturesDir()); }

// A file that cannot be opened yields an empty string and no error.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace lanternfly::testusd

// GTEST_SKIP returns from the enclosing function, so this belongs in the test body itself; in a
// helper it would leave only the helper.
#define LF_REQUIRE_USD_FIXTURES()                                                                                 \
  do {                                                                                                            \
    if (!::lanternfly::testusd::haveFixtures()) {                                                                 \
      GTEST_SKIP() << "USD fixtures absent: " << ::lanternfly::testusd::fixturesDir() << " does not exist";       \
    }                                                                                                             \
  } while (0)
