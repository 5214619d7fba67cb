/*
 * Makes picture bytes in memory and gathers the frames a stream delivers. A flat-coloured picture
 * goes from quadrants into encodeJpeg, while makeYUYV writes raw rows directly, so tests need no
 * image files. CollectingReceiver links the delivering thread to the test thread: receive appends
 * under a mutex and wakes waitFor, and frames hands back a copy.
 */
#pragma once
// Frame bytes for conversion tests: packed YUYV of chosen colours and JPEGs
// encoded here with libjpeg-turbo.

#include <turbojpeg.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/camera/CameraStream.h"

namespace lanternfly::platform::testing {

// One colour as a YUYV pixel pair stores it: each pixel has its own y, and the two share u and v.
struct Yuv {
  uint8_t y, u, v;
};

// Every pixel pair of row r takes colour rowColours[r % size].
inline std::vector<uint8_t> makeYUYV(int width, int height, const std::vector<Yuv>& rowColours,
                                     size_t bytesPerLine = 0) {
  // Zero stands for tightly packed rows of two bytes per pixel.
  if (bytesPerLine == 0) {
    bytesPerLine = static_cast<size_t>(width) * 2;
  }
  std::vector<uint8_t> bytes(bytesPerLine * static_cast<size_t>(height), 0);
  for (int r = 0; r < height; ++r) {
    // The modulo lets one colour fill the whole picture; rowColours must not be empty.
    const Yuv& c = rowColours[static_cast<size_t>(r) % rowColours.size()];
    uint8_t* p = bytes.data() + bytesPerLine * static_cast<size_t>(r);
    // Each step writes two pixels in four bytes, so width has to be even to stay within the row.
    for (int x = 0; x < width; x += 2, p += 4) {
      p[0] = c.y;
      p[1] = c.u;
      p[2] = c.y;
      p[3] = c.v;
    }
  }
  return bytes;
}

// A BGRA picture of four flat quadrants: blue, green, red, white.
inline std::vector<uint8_t> quadrants(int width, int height) {
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
      // In a 64 x 32 picture, pixel (48, 8) is in the upper half and the right half, giving 0 * 2
      // + 1 = 1, green.
      int q = (y >= height / 2) * 2 + (x >= width / 2);
      static constexpr uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
      p[0] = colours[q][0];
      p[1] = colours[q][1];
      p[2] = colours[q][2];
      p[3] = 255;
    }
  }
  return bgra;
}

inline std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t>& bgra, int width, int height, int quality = 95) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // A null out with size 0 makes the library allocate the output, which is why tjFree has to
  // release it.
  int rc = tjCompress2(handle, bgra.data(), width, width * 4, height, TJPF_BGRA, &out, &size, TJSAMP_422, quality,
                       0);
  std::vector<uint8_t> bytes;
  if (rc == 0) {
    bytes.assign(out, out + size);
  }
  tjFree(out);
  tjDestroy(handle);
  // Thrown only after the buffer and handle are released, so a failed encode leaks neither.
  if (rc != 0) {
    throw std::runtime_error("test JPEG encoding failed");
  }
  return bytes;
}

// Collects frames from a stream; tests wait for a count with a bound.
class CollectingReceiver final : public FrameReceiver {
public:
  bool isReady() const override { return ready; }
  void receive(PixelBufferRef frame, int64_t presentationNs) override {
    std::lock_guard lock(mutex_);
    frames_.push_back({std::move(frame), presentationNs});
    changed_.notify_all();
  }
  // The count covers everything received since construction, not since the call, so a receiver
  // reused for a second stream waits for the running total. Returns false if the limit passes
  // first.
  bool waitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return frames_.size() >= count; });
  }
  std::vector<std::pair<PixelBufferRef, int64_t>> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // Atomic because a test flips it while a capture thread may be reading it through isReady.
  std::atomic<bool> ready{true};

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<PixelBufferRef, int64_t>> frames_;
};

} // namespace lanternfly::platform::testing
