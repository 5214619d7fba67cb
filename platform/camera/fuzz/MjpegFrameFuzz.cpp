// libFuzzer entry over a camera's frames as the capture converts them: a
// motion-JPEG frame of the size its header names (as a camera streams at
// the size it was set to), and the same bytes as a small YUYV frame. One
// converter for the whole run, as one stream keeps its decoder.
//   mjpeg_frame_fuzz <new-corpus-dir> platform/camera/fuzz/corpus
#include <cstdint>
#include <span>

#include "platform/PixelBuffer.h"
#include "platform/camera/CameraFormat.h"
#include "platform/camera/FrameConverter.h"

namespace {

// The frame size a JPEG's first start-of-frame marker names; 0 x 0 when
// none is found.
void frameSize(std::span<const uint8_t> data, int& width, int& height) {
  width = height = 0;
  for (size_t i = 2; i + 9 < data.size(); ++i) {
    if (data[i] == 0xFF && data[i + 1] >= 0xC0 && data[i + 1] <= 0xC3) {
      height = data[i + 5] << 8 | data[i + 6];
      width = data[i + 7] << 8 | data[i + 8];
      return;
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lanternfly::platform;
  static FrameConverter converter;
  const std::span<const uint8_t> bytes(data, size);
  int width = 0, height = 0;
  frameSize(bytes, width, height);
  // Camera sizes only: a header that names more is refused as the size a
  // stream was not set to.
  if (width > 0 && height > 0 && width <= 1920 && height <= 1080) {
    PixelBuffer frame(width, height);
    converter.convert(pixelFormatMJPEG, 0, bytes, frame);
  }
  PixelBuffer small(16, 8);
  converter.convert(pixelFormatYUYV, size % 3 == 0 ? 0 : 40, bytes, small);
  return 0;
}
