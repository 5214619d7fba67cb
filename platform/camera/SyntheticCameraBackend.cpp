#include "platform/camera/SyntheticCameraBackend.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/camera/GeneratedCameraStream.h"

namespace lanternfly::platform {

namespace {

constexpr int counterBits = 32;
constexpr int blockSize = 16; // pixels per counter bit, square

void drawCounter(PixelBuffer& frame, int64_t number) {
  for (int bit = 0; bit < counterBits && (bit + 1) * blockSize <= frame.width(); ++bit) {
    uint8_t v = (number >> bit) & 1 ? 255 : 0;
    for (int y = 0; y < blockSize; ++y) {
      uint8_t* p = frame.row(y) + 4 * bit * blockSize;
      for (int x = 0; x < blockSize; ++x, p += 4) {
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
      }
    }
  }
}

// The stripes of one row, for a frame `width` pixels wide.
std::vector<uint8_t> stripeRow(int width) {
  static constexpr uint8_t stripes[8][3] = {{235, 235, 235}, {16, 235, 235}, {235, 235, 16}, {16, 235, 16},
                                            {235, 16, 235},  {16, 16, 235},  {235, 16, 16},  {16, 16, 16}};
  std::vector<uint8_t> row(4 * static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) {
    const uint8_t* c = stripes[(x * 8) / width];
    std::copy_n(c, 3, row.data() + 4 * x);
    row[4 * static_cast<size_t>(x) + 3] = 255;
  }
  return row;
}

// Every row is the prepared stripe row with the bar painted over it: the
// stream costs about a copy of the frame, less than a real camera's
// conversion, so it does not weigh on what is measured with it. The rows
// under the counter are painted too: like a real camera's, every pixel of
// the frame is opaque (the band beside the counter was left as the pooled
// buffer held it, see-through black, and the preview then blended every
// frame over a background painted under it).
void drawPicture(PixelBuffer& frame, int64_t number, const std::vector<uint8_t>& stripes) {
  const int w = frame.width();
  const int barX = static_cast<int>((number * 8) % w);
  const int barEnd = std::min(w, barX + std::max(4, w / 64));
  for (int y = 0; y < frame.height(); ++y) {
    uint8_t* p = frame.row(y);
    std::memcpy(p, stripes.data(), stripes.size());
    std::fill(p + 4 * barX, p + 4 * barEnd, uint8_t{255});
  }
  drawCounter(frame, number);
}

} // namespace

SyntheticCameraBackend::SyntheticCameraBackend(const Clock& clock) : clock_(clock) {}

const CameraDevice& SyntheticCameraBackend::device() {
  static const CameraDevice device = GeneratedCameraStream::device("synthetic:0", "Synthetic Camera");
  return device;
}

std::unique_ptr<CameraStream> SyntheticCameraBackend::open(const CameraDevice& device, std::string& error) {
  if (device.uniqueID != SyntheticCameraBackend::device().uniqueID) {
    error = "no such synthetic device";
    return nullptr;
  }
  return std::make_unique<GeneratedCameraStream>(clock_, device, [](const CameraFormat& format) {
    return [stripes = stripeRow(format.width)](PixelBuffer& frame, int64_t number) {
      drawPicture(frame, number, stripes);
    };
  });
}

int64_t SyntheticCameraBackend::frameNumber(const PixelBuffer& frame) {
  if (frame.width() < counterBits * blockSize || frame.height() < blockSize) {
    return -1;
  }
  int64_t number = 0;
  for (int bit = 0; bit < counterBits; ++bit) {
    const uint8_t* p = frame.row(blockSize / 2) + 4 * (bit * blockSize + blockSize / 2);
    if (p[3] != 255 || (p[0] != 0 && p[0] != 255)) {
      return -1;
    }
    number |= static_cast<int64_t>(p[0] == 255) << bit;
  }
  return number;
}

} // namespace lanternfly::platform
