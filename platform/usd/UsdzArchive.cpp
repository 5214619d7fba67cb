/*
 * Checks a ZIP package held in memory once, up front, then hands out its entries without
 * decompressing anything. The open step walks from the end-of-directory record to the central
 * directory and on to each local header, and records an offset and size for an entry only after
 * its bounds and CRC-32 have passed. Compressed entries are refused, so an entry's content is a
 * plain byte range of the package buffer. Lookups and views afterwards rely on those recorded
 * ranges and check nothing again.
 */
#include "platform/usd/UsdzArchive.h"

#include <zlib.h>

#include <algorithm>

#include "platform/usd/UsdError.h"

namespace lanternfly::platform {
namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kCentralFixedSize = 46;
constexpr size_t kLocalFixedSize = 30;

// Assembles little-endian values byte by byte, so the address needs no alignment. Neither reader
// checks bounds; the caller must do so first.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

// Looks at the first four bytes only. A ZIP with no entries starts with its end-of-directory
// record and gives false.
bool UsdzArchive::looksLikeZip(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && u32(bytes.data()) == kLocalHeader;
}

UsdzArchive UsdzArchive::open(UsdBytes bytes, std::string fileName) {
  UsdzArchive archive(std::move(bytes), std::move(fileName));
  const std::vector<uint8_t>& file = *archive.bytes_;
  const size_t size = file.size();
  const uint8_t* base = file.data();
  // Throws every time, so the code after each check can count on the condition having held.
  auto fail = [&](const std::string& place, const std::string& message) {
    throw UsdError(archive.fileName_, place, message);
  };
  if (size < kEndRecordSize) {
    fail("", "the package is too short to hold a ZIP directory");
  }

  // The end-of-directory record sits in the last 22 bytes plus at most a
  // 65535-byte comment.
  size_t endRecord = size;
  // The lowest offset the record can have with the longest comment: for 100000 bytes, 100000 - 22
  // - 65535 = 34443.
  const size_t lowest = size > kEndRecordSize + 0xFFFF ? size - kEndRecordSize - 0xFFFF : 0;
  // Scans backwards. The test decrements after comparing, so the body sees size - 22 down to
  // lowest inclusive; with a 22-byte file it runs once, at 0, and the unsigned index is not used
  // after it wraps.
  for (size_t at = size - kEndRecordSize + 1; at-- > lowest;) {
    // The signature can also occur by chance in other bytes, so the comment length found there
    // must fit in the file too.
    if (u32(base + at) == kEndOfDirectory && at + kEndRecordSize + u16(base + at + 20) <= size) {
      endRecord = at;
      break;
    }
  }
  if (endRecord == size) {
    fail("", "no ZIP end-of-directory record (truncated or not a package)");
  }
  const uint8_t* end = base + endRecord;
  const uint16_t entryCount = u16(end + 10);
  const uint32_t directorySize = u32(end + 12);
  const uint32_t directoryOffset = u32(end + 16);
  if (u16(end + 4) != 0 || u16(end + 6) != 0 || u16(end + 8) != entryCount) {
    fail("end-of-directory record", "multi-volume packages are not supported");
  }
  if (entryCount == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) {
    fail("end-of-directory record", "ZIP64 packages are not supported");
  }
  // Added in 64 bits, because two 32-bit values could wrap and pass the test.
  if (static_cast<uint64_t>(directoryOffset) + directorySize > endRecord) {
    fail("end-of-directory record", "the central directory lies outside the package (truncated?)");
  }

  size_t at = directoryOffset;
  const size_t directoryEnd = static_cast<size_t>(directoryOffset) + directorySize;
  for (uint16_t index = 0; index < entryCount; ++index) {
    const std::string place = "directory entry " + std::to_string(index);
    if (at + kCentralFixedSize > directoryEnd || u32(base + at) != kCentralHeader) {
      fail(place, "damaged central directory (truncated?)");
    }
    const uint8_t* record = base + at;
    const uint16_t flags = u16(record + 8);
    const uint16_t method = u16(record + 10);
    const uint32_t crc = u32(record + 16);
    const uint32_t compressedSize = u32(record + 20);
    const uint32_t uncompressedSize = u32(record + 24);
    const size_t nameLength = u16(record + 28);
    const size_t extraLength = u16(record + 30);
    const size_t commentLength = u16(record + 32);
    const uint32_t localOffset = u32(record + 42);
    // The three lengths come from the file, so they are checked before the name is read.
    if (at + kCentralFixedSize + nameLength + extraLength + commentLength > directoryEnd) {
      fail(place, "damaged central directory (truncated?)");
    }
    Entry entry;
    entry.name.assign(reinterpret_cast<const char*>(record + kCentralFixedSize), nameLength);
    const std::string entryPlace = "entry \"" + entry.name + "\"";
    if (flags & 0x1) {
      fail(entryPlace, "encrypted entries are not allowed in a package");
    }
    if (method != 0) {
      fail(entryPlace, "compressed entries are not allowed in a package (method " + std::to_string(method) + ")");
    }
    if (compressedSize != uncompressedSize || compressedSize == 0xFFFFFFFFu || localOffset == 0xFFFFFFFFu) {
      fail(entryPlace, "inconsistent entry sizes");
    }
    if (static_cast<uint64_t>(localOffset) + kLocalFixedSize > size || u32(base + localOffset) != kLocalHeader) {
      fail(entryPlace, "local header missing or outside the package");
    }
    const uint8_t* local = base + localOffset;
    // The local header has its own name and extra lengths, which may differ from the directory's.
    // A header at 0 with a 9-byte name and 25 extra bytes puts the data at 30 + 9 + 25 = 64.
    const uint64_t dataOffset =
        static_cast<uint64_t>(localOffset) + kLocalFixedSize + u16(local + 26) + u16(local + 28);
    if (dataOffset + uncompressedSize > size) {
      fail(entryPlace, "entry data lies past the end of the package");
    }
    entry.offset = static_cast<size_t>(dataOffset);
    entry.size = uncompressedSize;
    // The inner call yields zlib's starting value. An empty entry keeps it, so its stored CRC must
    // be 0.
    const uLong actual = crc32(crc32(0L, Z_NULL, 0), base + entry.offset, static_cast<uInt>(entry.size));
    if (actual != crc) {
      fail(entryPlace, "CRC-32 mismatch (damaged package)");
    }
    archive.entries_.push_back(std::move(entry));
    at += kCentralFixedSize + nameLength + extraLength + commentLength;
  }
  if (archive.entries_.empty()) {
    fail("", "the package holds no entries");
  }
  return archive;
}

// Linear search by exact, case-sensitive name; with duplicates the first in directory order wins.
// The pointer refers into the archive's own list, and is null when nothing matches.
const UsdzArchive::Entry* UsdzArchive::find(std::string_view name) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
  return it == entries_.end() ? nullptr : &*it;
}

// The view borrows the package buffer, so it must not outlive it. The entry has to come from this
// archive, as its range is not checked here.
std::span<const uint8_t> UsdzArchive::data(const Entry& entry) const {
  return {bytes_->data() + entry.offset, entry.size};
}

// Gives the content a buffer of its own, which stays valid after the package is released.
UsdBytes UsdzArchive::copy(const Entry& entry) const {
  auto span = data(entry);
  return std::make_shared<const std::vector<uint8_t>>(span.begin(), span.end());
}

} // namespace lanternfly::platform
