/*
 * Carries a sequence number and a time through a video frame as a row of black and white blocks.
 * Drawing packs both into one word under a marker value; decoding samples the blocks from BGRA or
 * YUYV, rebuilds the word and accepts it only if the marker matches.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameBarcode.h"

#include <cstring>

namespace lanternfly::FrameBarcode {
namespace {

// The magic takes bits 48 and up, seq bits 32 to 47 and timeUs bits 0 to 31; unpack relies on the
// same layout.
uint64_t pack(Payload p) { return (uint64_t{magic} << 48) | (uint64_t{p.seq} << 32) | p.timeUs; }

std::optional<Payload> unpack(uint64_t word) {
  if ((word >> 48) != magic) {
    return std::nullopt;
  }
  return Payload{static_cast<uint16_t>(word >> 32), static_cast<uint32_t>(word)};
}

// Luma-like brightness of the pixel at the centre of block `bit`.
template <class Sample> std::optional<Payload> decodeWith(Sample&& brightAt) {
  uint64_t word = 0;
  for (int bit = 0; bit < bits; ++bit) {
    int x = bit * blockSize + blockSize / 2;
    int y = top + blockSize / 2;
    // The leftmost block is the highest bit, as draw places it. The threshold suits both formats:
    // black and white are 0 and 255 in BGRA, 16 and 235 in limited-range luma.
    word = (word << 1) | (brightAt(x, y) >= 128 ? 1u : 0u);
  }
  return unpack(word);
}

} // namespace

// Nothing is bounds-checked: the frame must hold bits * blockSize pixels across and top +
// blockSize rows.
void draw(uint8_t* bgra, size_t stride, Payload payload) {
  uint64_t word = pack(payload);
  for (int bit = 0; bit < bits; ++bit) {
    uint8_t value = ((word >> (bits - 1 - bit)) & 1) ? 0xFF : 0x00;
    for (int y = top; y < top + blockSize; ++y) {
      uint8_t* row = bgra + static_cast<size_t>(y) * stride + static_cast<size_t>(bit) * blockSize * 4;
      for (int x = 0; x < blockSize; ++x) {
        row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = value;
        row[x * 4 + 3] = 0xFF;
      }
    }
  }
}

std::optional<Payload> decodeBgra(const uint8_t* bgra, size_t stride) {
  // Byte 1 of a pixel is green, enough on its own because draw gives all three colours the same
  // value.
  return decodeWith([&](int x, int y) { return bgra[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4 + 1]; });
}

std::optional<Payload> decodeYuyv(const uint8_t* yuyv, size_t stride) {
  // Y of pixel x sits at byte 2x of its row.
  return decodeWith([&](int x, int y) { return yuyv[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 2]; });
}

} // namespace lanternfly::FrameBarcode
