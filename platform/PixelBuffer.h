#pragma once
// A BGRA pixel buffer: 4 bytes a pixel (blue, green, red, alpha in memory
// order), rows `stride` bytes apart. Shared by reference count
// (PixelBufferRef); whoever writes to it must own it exclusively at the time
// (a buffer handed on is treated as read-only by the receiver).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace lanternfly::platform {

class PixelBuffer final {
public:
  // Rows are padded to a multiple of 64 bytes unless `stride` is given.
  PixelBuffer(int width, int height, size_t stride = 0);
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  size_t stride() const { return stride_; }
  size_t byteSize() const { return stride_ * static_cast<size_t>(height_); }

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  uint8_t* row(int y) { return data_.get() + stride_ * static_cast<size_t>(y); }
  const uint8_t* row(int y) const { return data_.get() + stride_ * static_cast<size_t>(y); }

  // Fills every pixel with one BGRA value.
  void fill(uint8_t b, uint8_t g, uint8_t r, uint8_t a);

private:
  const int width_;
  const int height_;
  const size_t stride_;
  std::unique_ptr<uint8_t[]> data_;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

} // namespace lanternfly::platform
