#pragma once
// Turns one captured frame (packed YUYV 4:2:2 or motion JPEG) into a BGRA
// pixel buffer of the same size. Captured bytes come from a driver and, for
// JPEG, from the camera's encoder: both are checked before any pixel is
// written, so a short, corrupt or wrongly sized frame is refused, never
// written past the buffer.
//
// Not thread-safe: one converter per stream, used on that stream's capture
// thread. It keeps its JPEG decoder between frames, so converting allocates
// nothing in steady state.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/PixelBuffer.h"

namespace lanternfly::platform {

class FrameConverter final {
public:
  enum class Result { converted, unsupportedFormat, shortFrame, corrupt, sizeMismatch };

  FrameConverter();
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // True for the pixel formats convert() understands.
  static bool canConvert(uint32_t pixelFormat);
  static std::string_view describe(Result result);

  // Converts `data` (a frame of `out`'s width and height; rows `bytesPerLine`
  // apart for YUYV, ignored for JPEG) into `out`. On any result but
  // `converted`, `out` holds unspecified pixels and must not be delivered.
  Result convert(uint32_t pixelFormat, size_t bytesPerLine, std::span<const uint8_t> data, PixelBuffer& out);

private:
  Result convertYUYV(size_t bytesPerLine, std::span<const uint8_t> data, PixelBuffer& out);
  Result convertJPEG(std::span<const uint8_t> data, PixelBuffer& out);
  void resetDecoder();

  void* jpeg_ = nullptr; // tjhandle, created on first use
};

} // namespace lanternfly::platform
