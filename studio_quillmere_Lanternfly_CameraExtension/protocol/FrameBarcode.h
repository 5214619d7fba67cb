#pragma once
// A frame counter drawn into test frames as 64 black or white blocks of
// 16x16 pixels (16-bit magic, 16-bit sequence number, 32-bit microsecond
// timestamp, most significant bit first). It survives the daemon's BGRA to
// YUYV conversion, so a reader of any publisher can tell which frame it got
// and how old it is.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lanternfly::FrameBarcode {

inline constexpr uint16_t magic = 0x4C46;
inline constexpr int blockSize = 16;
inline constexpr int bits = 64;
inline constexpr int top = 32; // first row of the blocks

struct Payload {
  uint16_t seq = 0;
  uint32_t timeUs = 0;
  bool operator==(const Payload&) const = default;
};

// Draws the blocks into a BGRA frame at least 1024 pixels wide and 48 high.
void draw(uint8_t* bgra, size_t stride, Payload payload);
// Reads the blocks back; nothing when the magic is absent (a pattern frame).
std::optional<Payload> decodeBgra(const uint8_t* bgra, size_t stride);
std::optional<Payload> decodeYuyv(const uint8_t* yuyv, size_t stride);

} // namespace lanternfly::FrameBarcode
