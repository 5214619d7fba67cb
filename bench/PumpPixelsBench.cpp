// The pump's per-frame pixel work against the way it was done before, both
// in the same loop on the same camera frames, so each ratio compares them on
// the same machine at the same moment:
// - the camera halved for the 960x540 preview: the 2x2 mean (box_ms) against
//   libyuv's bilinear scaler (libyuv_ms); ratio = box_ms / libyuv_ms.
// - a still pane laid over the camera into the output: in one pass
//   (one_pass_ms) against copying the camera and blending over the copy
//   (copy_then_blend_ms); ratio = one_pass_ms / copy_then_blend_ms.
// - the camera copied into the output (with the still pane laid over, or
//   bare) and halved for the preview in the same pass, each pair of rows
//   halved as it is copied (fused_ms), against the copy and then the
//   halving of the whole frame (copy_then_halve_ms); ratio = fused_ms /
//   copy_then_halve_ms.
// - that fused copy in blocks of rows, the pane blended over the copied
//   block (blocks_ms), against a row at a time as it was (rows_ms); bare:
//   a whole frame copied in one block or a row at a time, as the daemon's
//   tap fills a reader's slot. ratio = blocks_ms / rows_ms.
// Each with the camera frame in memory (cold: new frames nothing touched
// lately) and in the cache (warm: as on the pump, where the frame was just
// converted and read for the output).

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "bench/Baseline.h"
#include "platform/PixelBuffer.h"
#include "shared/Compositor/BoxHalving.h"
#include "shared/Compositor/PremultipliedBlend.h"

namespace {

using namespace lanternfly;
using platform::PixelBuffer;
using Clock = std::chrono::steady_clock;

constexpr int width = 1920, height = 1080;
constexpr size_t frameBytes = static_cast<size_t>(width) * height * 4;

void fillCamera(size_t seed, unsigned char* p) {
  std::mt19937 random(static_cast<uint32_t>(seed));
  for (size_t k = 0; k < frameBytes; k += 4) {
    const uint32_t v = random();
    std::memcpy(p + k, &v, 4);
  }
}

// The medians of the new way's and the old way's samples (seconds) as
// milliseconds under their names, and the ratio of the new to the old.
void reportNewAgainstOld(benchmark::State& state, const char* newName, std::vector<double>& newSeconds,
                         const char* oldName, std::vector<double>& oldSeconds) {
  const double newMs = 1e3 * bench::medianOf(newSeconds), oldMs = 1e3 * bench::medianOf(oldSeconds);
  state.counters[newName] = newMs;
  state.counters[oldName] = oldMs;
  state.counters["ratio"] = newMs / oldMs;
}

// Random camera frames: more of them than the cache holds when cold, the
// same one each time when warm.
class CameraFrames {
public:
  explicit CameraFrames(bool cold) {
    if (cold) {
      cold_.emplace(frameBytes, fillCamera);
    } else {
      warm_.resize(frameBytes);
      fillCamera(0, warm_.data());
    }
  }
  std::shared_ptr<PixelBuffer> next() {
    unsigned char* frame = cold_ ? const_cast<unsigned char*>(cold_->next()) : warm_.data();
    return PixelBuffer::borrowing(width, height, 4 * width, frame);
  }

private:
  std::optional<bench::ColdFrames> cold_;
  std::vector<unsigned char> warm_;
};

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

void BM_PumpPixels_PreviewCameraHalving(benchmark::State& state, bool cold) {
  CameraFrames frames(cold);
  PixelBuffer out(width / 2, height / 2);
  std::vector<double> box, scaler;
  bench::RatioTimer timer;
  for (auto _ : state) {
    auto camera = frames.next();
    Clock::time_point t = Clock::now();
    libyuv::ARGBScale(camera->data(), static_cast<int>(camera->stride()), width, height, out.data(),
                      static_cast<int>(out.stride()), width / 2, height / 2, libyuv::kFilterBilinear);
    scaler.push_back(seconds(t));
    benchmark::DoNotOptimize(out.data());
    camera = frames.next();
    t = Clock::now();
    halveBgra(*camera, out);
    box.push_back(seconds(t));
    benchmark::DoNotOptimize(out.data());
  }
  timer.report(state);
  reportNewAgainstOld(state, "box_ms", box, "libyuv_ms", scaler);
}
BENCHMARK_CAPTURE(BM_PumpPixels_PreviewCameraHalving, cold, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PumpPixels_PreviewCameraHalving, warm, false)->Unit(benchmark::kMillisecond);

// A pane of the usual size on the right, packed as the cache holds it:
// opaque, with translucent rounded corners and shadow round the edge.
constexpr platform::PixelRect stillPaneArea{744, 189, 1104, 702};

std::unique_ptr<PixelBuffer> makeStillPane() {
  const platform::PixelRect& area = stillPaneArea;
  auto pane = std::make_unique<PixelBuffer>(area.width, area.height, 4 * static_cast<size_t>(area.width));
  std::mt19937 random(5);
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      uint8_t* p = pane->row(y) + 4 * x;
      const bool edge = x < 24 || y < 24 || x >= area.width - 24 || y >= area.height - 24;
      p[3] = edge ? static_cast<uint8_t>(random()) : 255;
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<uint8_t>(random() % (p[3] + 1u));
      }
    }
  }
  return pane;
}

// Output frames taken in turn, as from the compositor's pool.
class Outputs {
public:
  Outputs() {
    for (int i = 0; i < 4; ++i) {
      outs_.push_back(std::make_unique<PixelBuffer>(width, height));
    }
  }
  PixelBuffer& next() { return *outs_[next_++ % outs_.size()]; }

private:
  std::vector<std::unique_ptr<PixelBuffer>> outs_;
  size_t next_ = 0;
};

void BM_PumpPixels_StillPaneOverCamera(benchmark::State& state, bool cold) {
  CameraFrames frames(cold);
  const platform::PixelRect area = stillPaneArea;
  const std::unique_ptr<PixelBuffer> stillPane = makeStillPane();
  const PixelBuffer& pane = *stillPane;
  Outputs outs;
  std::vector<double> onePass, copyThenBlend;
  bench::RatioTimer timer;
  for (auto _ : state) {
    PixelBuffer& copied = outs.next();
    auto camera = frames.next();
    Clock::time_point t = Clock::now();
    libyuv::ARGBCopy(camera->data(), static_cast<int>(camera->stride()), copied.data(),
                     static_cast<int>(copied.stride()), width, height);
    for (int y = 0; y < area.height; ++y) {
      blendPremultipliedRow(pane.row(y), copied.row(area.y + y) + 4 * area.x, area.width);
    }
    copyThenBlend.push_back(seconds(t));
    benchmark::DoNotOptimize(copied.data());
    PixelBuffer& blended = outs.next();
    camera = frames.next();
    t = Clock::now();
    copyWithLayerOver(*camera, pane, area, blended);
    onePass.push_back(seconds(t));
    benchmark::DoNotOptimize(blended.data());
  }
  timer.report(state);
  reportNewAgainstOld(state, "one_pass_ms", onePass, "copy_then_blend_ms", copyThenBlend);
}
BENCHMARK_CAPTURE(BM_PumpPixels_StillPaneOverCamera, cold, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PumpPixels_StillPaneOverCamera, warm, false)->Unit(benchmark::kMillisecond);

void BM_PumpPixels_CameraCopiedAndHalved(benchmark::State& state, bool cold, bool withPane) {
  CameraFrames frames(cold);
  const std::unique_ptr<PixelBuffer> pane = makeStillPane();
  const PixelBuffer* layer = withPane ? pane.get() : nullptr;
  const platform::PixelRect area = withPane ? stillPaneArea : platform::PixelRect{};
  Outputs outs;
  // Halves taken in turn, as from the pump's pool.
  PixelBuffer halves[2] = {PixelBuffer(width / 2, height / 2), PixelBuffer(width / 2, height / 2)};
  size_t nextHalf = 0;
  std::vector<double> fused, copyThenHalve;
  bench::RatioTimer timer;
  for (auto _ : state) {
    PixelBuffer& copied = outs.next();
    PixelBuffer& halved = halves[nextHalf++ % 2];
    auto camera = frames.next();
    Clock::time_point t = Clock::now();
    if (layer) {
      copyWithLayerOver(*camera, *layer, area, copied);
    } else {
      libyuv::ARGBCopy(camera->data(), static_cast<int>(camera->stride()), copied.data(),
                       static_cast<int>(copied.stride()), width, height);
    }
    halveBgra(*camera, halved);
    copyThenHalve.push_back(seconds(t));
    benchmark::DoNotOptimize(copied.data());
    benchmark::DoNotOptimize(halved.data());
    PixelBuffer& out = outs.next();
    PixelBuffer& half = halves[nextHalf++ % 2];
    camera = frames.next();
    t = Clock::now();
    copyWithLayerOverAndHalve(*camera, layer, area, out, half);
    fused.push_back(seconds(t));
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(half.data());
  }
  timer.report(state);
  reportNewAgainstOld(state, "fused_ms", fused, "copy_then_halve_ms", copyThenHalve);
}
BENCHMARK_CAPTURE(BM_PumpPixels_CameraCopiedAndHalved, cold_pane, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PumpPixels_CameraCopiedAndHalved, cold_bare, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PumpPixels_CameraCopiedAndHalved, warm_pane, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PumpPixels_CameraCopiedAndHalved, warm_bare, false, false)->Unit(benchmark::kMillisecond);

// The fused copy as it was: each row copied (its part under the pane blended
// on the way) and each pair halved, a row at a time. Kept here as the
// yardstick for copying a few rows in one block and blending over the copy.
void copyWithLayerOverAndHalveRowByRow(const PixelBuffer& under, const PixelBuffer* layer,
                                       const platform::PixelRect& area, PixelBuffer& out, PixelBuffer& half) {
  const size_t rowBytes = 4 * static_cast<size_t>(under.width());
  const size_t left = 4 * static_cast<size_t>(area.x), inside = 4 * static_cast<size_t>(area.width);
  auto copyRow = [&](int y) {
    const uint8_t* from = under.row(y);
    uint8_t* to = out.row(y);
    if (!layer || y < area.y || y >= area.y + area.height) {
      std::memcpy(to, from, rowBytes);
      return;
    }
    std::memcpy(to, from, left);
    blendPremultipliedRowOnto(layer->row(y - area.y), from + left, to + left, area.width);
    std::memcpy(to + left + inside, from + left + inside, rowBytes - left - inside);
  };
  for (int y = 0; y < half.height(); ++y) {
    copyRow(2 * y);
    copyRow(2 * y + 1);
    halveBgraRow(under.row(2 * y), under.row(2 * y + 1), half.row(y), half.width());
  }
}

// The camera copied into the output with the still pane over it and halved,
// in blocks of rows (blocks_ms) against a row at a time (rows_ms); ratio =
// blocks_ms / rows_ms. Bare: the camera alone, as the daemon's tap copies
// a frame into a reader's slot, in one block against a row at a time.
void BM_PumpPixels_CopiedInBlocks(benchmark::State& state, bool withPane) {
  CameraFrames frames(true);
  const std::unique_ptr<PixelBuffer> pane = makeStillPane();
  Outputs outs;
  PixelBuffer halves[2] = {PixelBuffer(width / 2, height / 2), PixelBuffer(width / 2, height / 2)};
  size_t nextHalf = 0;
  std::vector<double> blocks, rows;
  bench::RatioTimer timer;
  for (auto _ : state) {
    PixelBuffer& rowOut = outs.next();
    auto camera = frames.next();
    Clock::time_point t = Clock::now();
    if (withPane) {
      copyWithLayerOverAndHalveRowByRow(*camera, pane.get(), stillPaneArea, rowOut, halves[nextHalf++ % 2]);
    } else {
      for (int y = 0; y < height; ++y) {
        std::memcpy(rowOut.row(y), camera->row(y), 4 * static_cast<size_t>(width));
      }
    }
    rows.push_back(seconds(t));
    benchmark::DoNotOptimize(rowOut.data());
    PixelBuffer& blockOut = outs.next();
    camera = frames.next();
    t = Clock::now();
    if (withPane) {
      copyWithLayerOverAndHalve(*camera, pane.get(), stillPaneArea, blockOut, halves[nextHalf++ % 2]);
    } else {
      std::memcpy(blockOut.data(), camera->data(), frameBytes);
    }
    blocks.push_back(seconds(t));
    benchmark::DoNotOptimize(blockOut.data());
  }
  timer.report(state);
  reportNewAgainstOld(state, "blocks_ms", blocks, "rows_ms", rows);
}
BENCHMARK_CAPTURE(BM_PumpPixels_CopiedInBlocks, pane_halved, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PumpPixels_CopiedInBlocks, bare, false)->Unit(benchmark::kMillisecond);

} // namespace
