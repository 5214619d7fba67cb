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
  // A buffer over memory it does not own (a frame slot shared with another
  // process, say): nothing is allocated or freed, and the memory must stay
  // valid for as long as the buffer is used.
  static std::shared_ptr<PixelBuffer> borrowing(int width, int height, size_t stride, uint8_t* memory);
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  size_t stride() const { return stride_; }
  size_t byteSize() const { return stride_ * static_cast<size_t>(height_); }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  uint8_t* row(int y) { return data_ + stride_ * static_cast<size_t>(y); }
  const uint8_t* row(int y) const { return data_ + stride_ * static_cast<size_t>(y); }

  // Fills every pixel with one BGRA value.
  void fill(uint8_t b, uint8_t g, uint8_t r, uint8_t a);

private:
  PixelBuffer(int width, int height, size_t stride, uint8_t* memory);

  const int width_;
  const int height_;
  const size_t stride_;
  struct Free {
    void operator()(uint8_t* p) const;
  };
  // Zeroed by calloc, which leaves a freshly mapped block's pages untouched:
  // a frame-sized buffer of which a frame uses a part (a resting pane's
  // pixels packed at its start) takes memory for that part alone.
  std::unique_ptr<uint8_t[], Free> owned_; // empty for a borrowing buffer
  uint8_t* data_ = nullptr;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

} // namespace lanternfly::platform
