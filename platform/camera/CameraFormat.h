#pragma once
// One capture format a camera offers: a pixel format, a frame size and the
// frame rates it can run at. Plain value type.

#include <cstdint>
#include <vector>

namespace lanternfly::platform {

// A four-character code in V4L2's byte order ('Y','U','Y','V' -> 0x56595559).
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

inline constexpr uint32_t pixelFormatYUYV = fourcc('Y', 'U', 'Y', 'V');
inline constexpr uint32_t pixelFormatMJPEG = fourcc('M', 'J', 'P', 'G');
// Some drivers label motion JPEG as plain JPEG; it decodes the same way.
inline constexpr uint32_t pixelFormatJPEG = fourcc('J', 'P', 'E', 'G');
inline constexpr uint32_t pixelFormatBGRA = fourcc('B', 'G', 'R', 'A');

// Frames per second, inclusive on both ends.
struct FrameRateRange {
  double minFrameRate = 0;
  double maxFrameRate = 0;
  bool contains(double rate) const { return minFrameRate <= rate && rate <= maxFrameRate; }
  bool operator==(const FrameRateRange&) const = default;
};

// How long one frame lasts: value / timescale seconds.
struct FrameDuration {
  int64_t value = 0;
  int32_t timescale = 0;
  bool operator==(const FrameDuration&) const = default;
};

struct CameraFormat {
  uint32_t pixelFormat = 0; // four-character code of the bytes the device sends
  int width = 0;            // pixels
  int height = 0;           // pixels
  std::vector<FrameRateRange> frameRateRanges; // in the device's order; may be empty
  bool operator==(const CameraFormat&) const = default;
};

} // namespace lanternfly::platform
