/*
 * Walks the box tree of a HEIF file held in memory and keeps the largest side and the largest
 * pixel count it finds, so a caller can refuse a picture before a decoder allocates for it. Bytes
 * go through a bounds-checked reader, boxes are split into spans of the file, and the item boxes
 * inside 'meta' are searched by type. Declared sizes come first; then item types and item
 * locations are joined by item id to reach the data of grids and overlays. A structural error on
 * the way ends the walk with a reason.
 */
#include "platform/image/HeifLayout.h"

#include <algorithm>
#include <map>
#include <vector>

namespace lanternfly::platform::imagedecoding {

namespace {

// Offsets count from the start of the whole file, not from the parent box, so nested spans need no
// rebasing.
struct Span {
  uint64_t begin = 0;
  uint64_t end = 0; // exclusive
};

// Big-endian reads over a span of the file; `ok` turns false past its end.
struct Reader {
  // Held by reference, so the string must outlive the reader. `at` must start no later than `end`,
  // or the unsigned subtraction in take() wraps.
  const std::string& bytes;
  uint64_t at;
  uint64_t end;
  bool ok = true;
  uint64_t take(int size) {
    // Optional fields have size 0: they read as 0 and use up no bytes.
    if (size == 0) return 0;
    // Failure is sticky: after one short read later ones give 0 too, so callers can read several
    // fields and test `ok` once.
    if (!ok || end - at < static_cast<uint64_t>(size)) {
      ok = false;
      return 0;
    }
    uint64_t value = 0;
    // Most significant byte first: the bytes 01 02 become 0x0102, which is 258. The cast keeps
    // bytes above 127 from being sign-extended.
    for (int i = 0; i < size; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at++]);
    return value;
  }
};

struct Box {
  std::string type;
  Span payload;
};

// The boxes directly inside `span`; false when one runs past it.
bool childBoxes(const std::string& bytes, Span span, std::vector<Box>& out) {
  Reader r{bytes, span.begin, span.end};
  while (r.ok && r.at < span.end) {
    const uint64_t start = r.at;
    // The size counts the header as well. 1 means that a 64-bit size follows the type, 0 that the
    // box fills the rest of its parent.
    uint64_t size = r.take(4);
    std::string type;
    for (int i = 0; i < 4; ++i) type += static_cast<char>(r.take(1));
    if (size == 1) size = r.take(8);
    else if (size == 0) size = span.end - start;
    // A size below the header already read would move the walk backwards or leave it in place, so
    // it is refused. Comparing with the room left, not with start + size, avoids overflow. A box
    // of size 8 passes with an empty payload.
    if (!r.ok || size < r.at - start || size > span.end - start) return false;
    out.push_back({type, {r.at, start + size}});
    r.at = start + size;
  }
  return r.ok;
}

// Gives the first match, or null. The pointer goes into `boxes`, so it holds only while that
// vector is alive and unchanged.
const Box* find(const std::vector<Box>& boxes, const char* type) {
  for (const Box& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

struct Extent {
  uint64_t offset = 0;
  uint64_t length = 0;
};
struct Location {
  int constructionMethod = 0;
  uint64_t baseOffset = 0;
  std::vector<Extent> extents;
};

// Fills `out` by item id; a repeated id replaces the earlier entry. On false the map may hold
// partly read entries and must not be used.
bool readLocations(const std::string& bytes, Span iloc, std::map<uint32_t, Location>& out) {
  Reader r{bytes, iloc.begin, iloc.end};
  const int version = static_cast<int>(r.take(1));
  r.take(3);
  const int sizes = static_cast<int>(r.take(1));
  // Each nibble is a field width in bytes: 0x44 gives 4-byte offsets and 4-byte lengths, 0x40
  // leaves the lengths out.
  const int offsetSize = sizes >> 4, lengthSize = sizes & 15;
  const int more = static_cast<int>(r.take(1));
  const int baseOffsetSize = more >> 4, indexSize = version >= 1 ? (more & 15) : 0;
  const uint64_t count = r.take(version < 2 ? 2 : 4);
  // Testing `ok` here stops a huge declared count as soon as the data run out.
  for (uint64_t i = 0; r.ok && i < count; ++i) {
    const uint32_t id = static_cast<uint32_t>(r.take(version < 2 ? 2 : 4));
    Location location;
    if (version >= 1) location.constructionMethod = static_cast<int>(r.take(2) & 15);
    r.take(2); // data reference
    location.baseOffset = r.take(baseOffsetSize);
    const uint64_t extents = r.take(2);
    for (uint64_t e = 0; r.ok && e < extents; ++e) {
      r.take(indexSize);
      Extent extent;
      extent.offset = r.take(offsetSize);
      extent.length = r.take(lengthSize);
      location.extents.push_back(extent);
    }
    out[id] = std::move(location);
  }
  return r.ok;
}

} // namespace

std::optional<HeifLayout> readHeifLayout(const std::string& bytes, std::string& error) {
  auto damaged = [&](const char* what) -> std::optional<HeifLayout> {
    error = std::string("damaged HEIF layout (") + what + ")";
    return std::nullopt;
  };
  std::vector<Box> top;
  if (!childBoxes(bytes, {0, bytes.size()}, top)) return damaged("a box runs past the end of the file");
  const Box* meta = find(top, "meta");
  if (!meta || meta->payload.end - meta->payload.begin < 4) return damaged("no item boxes");
  std::vector<Box> inMeta;
  // The first four payload bytes are version and flags; the child boxes start after them.
  if (!childBoxes(bytes, {meta->payload.begin + 4, meta->payload.end}, inMeta)) return damaged("item boxes");

  HeifLayout layout;
  auto note = [&](uint64_t width, uint64_t height) {
    // The two maxima are independent and may come from different items: 10000x10 and 2000x2000
    // give a side of 10000 and 4,000,000 pixels.
    layout.largestSide = std::max<int64_t>(layout.largestSide, static_cast<int64_t>(std::max(width, height)));
    layout.largestPixels = std::max<int64_t>(layout.largestPixels, static_cast<int64_t>(width * height));
  };

  // Every declared size: the 'ispe' properties.
  if (const Box* iprp = find(inMeta, "iprp")) {
    std::vector<Box> inIprp;
    if (!childBoxes(bytes, iprp->payload, inIprp)) return damaged("item properties");
    if (const Box* ipco = find(inIprp, "ipco")) {
      std::vector<Box> properties;
      if (!childBoxes(bytes, ipco->payload, properties)) return damaged("item properties");
      for (const Box& property : properties) {
        if (property.type != "ispe") continue;
        Reader r{bytes, property.payload.begin, property.payload.end};
        r.take(4);
        const uint64_t width = r.take(4), height = r.take(4);
        if (!r.ok) return damaged("image size");
        note(width, height);
      }
    }
  }

  // The canvases of grid and overlay items, read from their data.
  std::map<uint32_t, std::string> types;
  if (const Box* iinf = find(inMeta, "iinf")) {
    Reader r{bytes, iinf->payload.begin, iinf->payload.end};
    const int version = static_cast<int>(r.take(1));
    r.take(3);
    // The entry count is skipped, not used: the entries are found by walking the boxes up to the
    // end of 'iinf'.
    r.take(version == 0 ? 2 : 4);
    std::vector<Box> entries;
    if (!r.ok || !childBoxes(bytes, {r.at, iinf->payload.end}, entries)) return damaged("item list");
    for (const Box& entry : entries) {
      if (entry.type != "infe") continue;
      Reader e{bytes, entry.payload.begin, entry.payload.end};
      const int entryVersion = static_cast<int>(e.take(1));
      e.take(3);
      if (entryVersion < 2) continue;
      const uint32_t id = static_cast<uint32_t>(e.take(entryVersion == 2 ? 2 : 4));
      e.take(2);
      std::string type;
      for (int i = 0; i < 4; ++i) type += static_cast<char>(e.take(1));
      if (!e.ok) return damaged("item entry");
      types[id] = type;
    }
  }
  std::map<uint32_t, Location> locations;
  if (const Box* iloc = find(inMeta, "iloc"); iloc && !readLocations(bytes, iloc->payload, locations)) {
    return damaged("item locations");
  }
  const Box* idat = find(inMeta, "idat");
  for (const auto& [id, type] : types) {
    if (type != "grid" && type != "iovl") continue;
    auto location = locations.find(id);
    if (location == locations.end() || location->second.extents.empty()) return damaged("a grid without data");
    // The item's bytes, each extent inside what holds it.
    Span container{0, bytes.size()};
    // Method 1 places extents relative to the 'idat' payload, method 0 relative to the file.
    if (location->second.constructionMethod == 1) {
      if (!idat) return damaged("a grid in a missing data box");
      container = idat->payload;
    } else if (location->second.constructionMethod != 0) {
      return damaged("a grid built from other items");
    }
    std::string data;
    for (const Extent& extent : location->second.extents) {
      const uint64_t size = container.end - container.begin;
      const uint64_t offset = location->second.baseOffset + extent.offset;
      // The first test catches a wrapped sum; the last subtracts only once the offset is known to
      // fit. In a container of 100 bytes, offset 90 with length 10 passes and length 11 fails.
      if (offset < location->second.baseOffset || offset > size || extent.length > size - offset) {
        return damaged("a grid's data lie outside the file");
      }
      // At most 18 leading bytes are needed below, so 64 from each extent suffice. Shorter extents
      // are copied whole, which keeps a header split across extents contiguous.
      data.append(bytes, container.begin + offset, std::min<uint64_t>(extent.length, 64));
    }
    Reader r{data, 0, data.size()};
    r.take(1);
    const uint64_t flags = r.take(1);
    if (type == "grid") {
      r.take(2); // rows and columns
    } else {
      r.take(8); // the canvas fill colour
    }
    // Flag bit 0 selects 32-bit canvas sides. A grid header thus takes 8 or 12 bytes, an overlay's
    // 14 or 18.
    const int field = (flags & 1) ? 4 : 2;
    const uint64_t width = r.take(field), height = r.take(field);
    if (!r.ok) return damaged("a grid's size");
    note(width, height);
  }
  // A file with no 'ispe' and no grid or overlay gives zeros, not an error.
  return layout;
}

} // namespace lanternfly::platform::imagedecoding
