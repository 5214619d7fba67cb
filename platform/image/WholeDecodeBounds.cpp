// What is checked before Qt decodes a GIF, BMP, TGA or TIFF whole: whether
// its picture may be decoded whole at all, and whether its data are all
// there. Qt's readers of these formats cannot scale while they decode, and
// the GIF, BMP and TGA readers fill rows whose data are missing (black or
// leftover values) instead of failing, so the data are walked first, as far
// as the formats' own framing allows, without decoding a pixel.

#include <cstdint>
#include <string>

#include "platform/image/ImageDecoding.h"

namespace lanternfly::platform::imagedecoding {

namespace {

const char* const kTruncated = "the picture's data end early (truncated file)";

struct Bytes {
  const std::string& data;
  bool has(uint64_t at, uint64_t count) const { return at <= data.size() && count <= data.size() - at; }
  uint32_t u8(uint64_t at) const { return static_cast<uint8_t>(data[at]); }
  uint32_t u16(uint64_t at) const { return u8(at) | u8(at + 1) << 8; }
  uint32_t u32(uint64_t at) const { return u16(at) | u16(at + 2) << 16; }
};

// A BMP's rows, stored whole or run-length encoded, reach the end of the
// picture within the file.
std::string bmpMissing(const Bytes& b) {
  if (!b.has(0, 26)) {
    return kTruncated;
  }
  const uint64_t offset = b.u32(10);
  const uint32_t headerSize = b.u32(14);
  int64_t width, height;
  uint32_t bitCount, compression = 0;
  if (headerSize == 12) { // the old OS/2 header
    width = b.u16(18);
    height = b.u16(20);
    bitCount = b.u16(24);
  } else {
    if (!b.has(0, 34)) {
      return kTruncated;
    }
    width = static_cast<int32_t>(b.u32(18));
    height = static_cast<int32_t>(b.u32(22));
    bitCount = b.u16(28);
    compression = b.u32(30);
  }
  height = height < 0 ? -height : height;
  if (compression == 0 || compression == 3 || compression == 6) { // stored rows (with bit fields)
    const uint64_t rowBytes = (static_cast<uint64_t>(width < 0 ? 0 : width) * bitCount + 31) / 32 * 4;
    return b.has(offset, rowBytes * static_cast<uint64_t>(height)) ? std::string() : kTruncated;
  }
  if (compression != 1 && compression != 2) {
    return {}; // other encodings: Qt refuses them itself
  }
  // Run-length encoded: the runs end with an end-of-picture mark, or at
  // least with the end of the last row.
  int64_t rows = 0;
  for (uint64_t at = offset; b.has(at, 2); at += 2) {
    if (b.u8(at) != 0) {
      continue; // a run of one value
    }
    const uint32_t code = b.u8(at + 1);
    if (code == 1) {
      return {};
    }
    if (code == 0) {
      if (++rows >= height) {
        return {};
      }
    } else if (code == 2) {
      at += 2; // a move right and down
    } else {
      const uint64_t literal = compression == 1 ? code : (code + 1) / 2;
      at += (literal + 1) / 2 * 2;
    }
  }
  return kTruncated;
}

// A TGA's pixels, stored or in run-length packets, are all in the file.
std::string tgaMissing(const Bytes& b) {
  if (!b.has(0, 18)) {
    return kTruncated;
  }
  const uint32_t type = b.u8(2);
  const uint64_t colourMap = b.u8(1) ? uint64_t{b.u16(5)} * ((b.u8(7) + 7) / 8) : 0;
  const uint64_t pixelBytes = (b.u8(16) + 7) / 8;
  const uint64_t pixels = uint64_t{b.u16(12)} * b.u16(14);
  uint64_t at = 18 + b.u8(0) + colourMap;
  if (type == 1 || type == 2 || type == 3) {
    return b.has(at, pixels * pixelBytes) ? std::string() : kTruncated;
  }
  if (type != 9 && type != 10 && type != 11) {
    return {};
  }
  for (uint64_t done = 0; done < pixels;) {
    if (!b.has(at, 1)) {
      return kTruncated;
    }
    const uint32_t packet = b.u8(at++);
    const uint64_t count = (packet & 0x7F) + 1;
    at += (packet & 0x80) ? pixelBytes : count * pixelBytes;
    done += count;
  }
  return b.has(0, at) ? std::string() : kTruncated;
}

// Sub-blocks of a GIF block, from `at` to the empty block that ends them;
// false when the file ends first.
bool skipGifSubBlocks(const Bytes& b, uint64_t& at) {
  while (b.has(at, 1)) {
    const uint32_t size = b.u8(at);
    at += 1 + size;
    if (size == 0) {
      return true;
    }
  }
  return false;
}

// A GIF's first picture (the one shown) has all its data blocks.
std::string gifMissing(const Bytes& b) {
  if (!b.has(0, 13)) {
    return kTruncated;
  }
  uint64_t at = 13;
  if (b.u8(10) & 0x80) {
    at += 3u << ((b.u8(10) & 7) + 1);
  }
  while (b.has(at, 1)) {
    const uint32_t kind = b.u8(at);
    if (kind == 0x21) { // an extension: its label, then sub-blocks
      at += 2;
      if (!skipGifSubBlocks(b, at)) {
        return kTruncated;
      }
    } else if (kind == 0x2C) { // the picture: its descriptor, colours, code size, data
      if (!b.has(at, 11)) {
        return kTruncated;
      }
      const uint32_t flags = b.u8(at + 9);
      at += 10;
      if (flags & 0x80) {
        at += 3u << ((flags & 7) + 1);
      }
      at += 1;
      return skipGifSubBlocks(b, at) ? std::string() : kTruncated;
    } else if (kind == 0x3B) {
      return "the file holds no picture";
    } else {
      return "the picture cannot be decoded (damaged GIF block)";
    }
  }
  return kTruncated;
}

} // namespace

std::string missingData(const std::string& bytes, const std::string& format) {
  const Bytes b{bytes};
  if (format == "bmp") {
    return bmpMissing(b);
  }
  if (format == "tga") {
    return tgaMissing(b);
  }
  if (format == "gif") {
    return gifMissing(b);
  }
  return {};
}

bool mayDecodeWhole(int64_t sourcePixels, int64_t outputPixels) {
  return sourcePixels <= wholeDecodeMaxPixels && sourcePixels * 4 <= outputPixels * 4 + wholeDecodeAllowanceBytes;
}

} // namespace lanternfly::platform::imagedecoding
