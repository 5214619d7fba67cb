#include "platform/vision/AreaScaler.h"

#include <algorithm>
#include <cmath>

namespace lanternfly::platform {

namespace {
// A source pixel covered by less than this share of its width is left out
// (the remainder of the scale's rounding, not a real part of the area), as
// OpenCV's area filter does, so that both give the same levels.
constexpr double sliver = 1e-3;

bool hasAvx2() { return __builtin_cpu_supports("avx2"); }

// The level an 8-bit picture would hold: clamped, then rounded half to even
// (adding 2^23 leaves no bits below the unit, whatever the compiler turns
// the loop into).
inline float level(float value) {
  constexpr float unit = 0x1.0p23f;
  return (std::clamp(value, 0.0f, 255.0f) + unit) - unit;
}

// The rows of the output, each first summed down its source rows over all
// four channels (contiguous: the pass over every source pixel, so the one
// that costs), then across. The same source compiled twice, once for the
// processor's wider registers; no fused multiply-add, so both give the same
// levels.
struct Pass {
  const cv::Mat& source;
  cv::Mat& target;
  cv::Rect into;
  float gain, offset;
  const AreaScaler::Taps& rows;
  const AreaScaler::Taps& columns;
  float* sum;
};

inline __attribute__((always_inline)) void run(const Pass& p) {
  const auto values = static_cast<size_t>(p.source.cols) * 4;
  float* __restrict const sum = p.sum;
  for (int y = 0; y < p.into.height; ++y) {
    const auto firstRow = static_cast<size_t>(p.rows.first[static_cast<size_t>(y)]);
    const auto endRow = firstRow + static_cast<size_t>(p.rows.count[static_cast<size_t>(y)]);
    for (size_t k = firstRow; k < endRow; ++k) {
      const uint8_t* __restrict in = p.source.ptr<uint8_t>(p.rows.source[k]);
      const float w = p.rows.weight[k];
      if (k == firstRow) {
        for (size_t i = 0; i < values; ++i) {
          sum[i] = w * static_cast<float>(in[i]);
        }
      } else {
        for (size_t i = 0; i < values; ++i) {
          sum[i] += w * static_cast<float>(in[i]);
        }
      }
    }
    // Blue, green, red become red, green, blue.
    float* out = p.target.ptr<float>(p.into.y + y) + 3 * static_cast<size_t>(p.into.x);
    for (int x = 0; x < p.into.width; ++x) {
      float b = 0, g = 0, r = 0;
      const auto first = static_cast<size_t>(p.columns.first[static_cast<size_t>(x)]);
      const auto end = first + static_cast<size_t>(p.columns.count[static_cast<size_t>(x)]);
      for (size_t k = first; k < end; ++k) {
        const float* pixel = sum + 4 * static_cast<size_t>(p.columns.source[k]);
        const float w = p.columns.weight[k];
        b += w * pixel[0];
        g += w * pixel[1];
        r += w * pixel[2];
      }
      out[0] = level(r) * p.gain + p.offset;
      out[1] = level(g) * p.gain + p.offset;
      out[2] = level(b) * p.gain + p.offset;
      out += 3;
    }
  }
}

__attribute__((target("avx2"))) void runAvx2(const Pass& p) { run(p); }
void runPlain(const Pass& p) { run(p); }
} // namespace

bool AreaScaler::shrinks(cv::Size from, cv::Size to) {
  return to.width > 0 && to.height > 0 && to.width <= from.width && to.height <= from.height;
}

void AreaScaler::Taps::build(int sourceExtent, int outputExtent) {
  first.clear();
  count.clear();
  source.clear();
  weight.clear();
  const double ratio = static_cast<double>(sourceExtent) / static_cast<double>(outputExtent);
  for (int i = 0; i < outputExtent; ++i) {
    const double from = i * ratio;
    const double to = std::min((i + 1) * ratio, static_cast<double>(sourceExtent));
    const double cell = to - from;
    first.push_back(static_cast<int>(source.size()));
    const int last = std::min(static_cast<int>(std::ceil(to)), sourceExtent);
    for (auto s = static_cast<int>(std::floor(from)); s < last; ++s) {
      const double covered = std::min<double>(s + 1, to) - std::max<double>(s, from);
      if (covered < sliver) {
        continue;
      }
      source.push_back(s);
      weight.push_back(static_cast<float>(covered / cell));
    }
    count.push_back(static_cast<int>(source.size()) - first.back());
  }
}

void AreaScaler::shrink(const cv::Mat& bgra, cv::Mat& target, cv::Rect into, float gain, float offset) {
  CV_Assert(bgra.type() == CV_8UC4 && target.type() == CV_32FC3 && shrinks(bgra.size(), into.size()) &&
            (into & cv::Rect(0, 0, target.cols, target.rows)) == into);
  columns_.build(bgra.cols, into.width);
  rows_.build(bgra.rows, into.height);
  row_.resize(static_cast<size_t>(bgra.cols) * 4);
  const Pass pass{bgra, target, into, gain, offset, rows_, columns_, row_.data()};
  if (hasAvx2()) {
    runAvx2(pass);
  } else {
    runPlain(pass);
  }
}

} // namespace lanternfly::platform
