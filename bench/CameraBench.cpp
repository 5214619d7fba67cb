// Camera frame conversion at 1920x1080 on one core: YUYV (libyuv) and motion
// JPEG (libjpeg-turbo) into a pooled BGRA buffer, as the capture thread does
// it. Budgets: 3 ms (YUYV) and 8 ms (MJPEG) a frame.

#include <turbojpeg.h>

#include <cstring>
#include <span>
#include <vector>

#include "bench/Baseline.h"
#include "platform/PixelBufferPool.h"
#include "platform/camera/CameraFormat.h"
#include "platform/camera/FrameConverter.h"

namespace {

using namespace lanternfly::platform;
constexpr int width = 1920, height = 1080;

// A camera-like picture: smooth gradients with some detail, so the JPEG
// carries a realistic amount of entropy-coded data.
std::vector<uint8_t> scene() {
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / width);
      p[1] = static_cast<uint8_t>(y * 255 / height);
      p[2] = static_cast<uint8_t>(((x / 7) ^ (y / 5)) & 0xFF);
      p[3] = 255;
    }
  }
  return bgra;
}

std::vector<uint8_t> sceneAsYUYV() {
  std::vector<uint8_t> yuyv(static_cast<size_t>(width) * height * 2);
  for (size_t i = 0; i < yuyv.size(); i += 4) {
    yuyv[i] = static_cast<uint8_t>(16 + (i / 4) % 200);
    yuyv[i + 1] = 100;
    yuyv[i + 2] = static_cast<uint8_t>(16 + (i / 4 + 1) % 200);
    yuyv[i + 3] = 150;
  }
  return yuyv;
}

std::vector<uint8_t> sceneAsJpeg() {
  auto bgra = scene();
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(handle, bgra.data(), width, width * 4, height, TJPF_BGRA, &out, &size, TJSAMP_422, 85, 0);
  std::vector<uint8_t> jpeg(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return jpeg;
}

// `nextInput()` gives each iteration's camera bytes.
template <class NextInput>
void convertLoop(benchmark::State& state, uint32_t pixelFormat, size_t bytesPerLine, NextInput nextInput) {
  PixelBufferPool pool(width, height, 2);
  FrameConverter converter;
  { // warm the pool and the decoder: the loop measures the steady state
    PixelBufferRef warm = pool.acquire();
    converter.convert(pixelFormat, bytesPerLine, nextInput(), *warm);
  }
  lanternfly::bench::RatioTimer timer;
  for (auto _ : state) {
    PixelBufferRef out = pool.acquire();
    if (converter.convert(pixelFormat, bytesPerLine, nextInput(), *out) !=
        FrameConverter::Result::converted) {
      state.SkipWithError("conversion failed");
      break;
    }
    benchmark::DoNotOptimize(out->data());
  }
  timer.report(state);
}

void BM_Camera_YUYVToBGRA_1080p(benchmark::State& state) {
  // A new camera frame is not in the cache: the input rotates through more
  // frames than the cache holds.
  const auto yuyv = sceneAsYUYV();
  lanternfly::bench::ColdFrames frames(
      yuyv.size(), [&](size_t, unsigned char* p) { std::memcpy(p, yuyv.data(), yuyv.size()); });
  convertLoop(state, pixelFormatYUYV, width * 2,
              [&] { return std::span<const uint8_t>(frames.next(), yuyv.size()); });
}
BENCHMARK(BM_Camera_YUYVToBGRA_1080p)->Unit(benchmark::kMillisecond);

void BM_Camera_MJPEGToBGRA_1080p(benchmark::State& state) {
  const auto jpeg = sceneAsJpeg();
  lanternfly::bench::ColdFrames frames(
      jpeg.size(), [&](size_t, unsigned char* p) { std::memcpy(p, jpeg.data(), jpeg.size()); });
  convertLoop(state, pixelFormatMJPEG, 0,
              [&] { return std::span<const uint8_t>(frames.next(), jpeg.size()); });
}
BENCHMARK(BM_Camera_MJPEGToBGRA_1080p)->Unit(benchmark::kMillisecond);

} // namespace
