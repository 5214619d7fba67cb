/*
 * Fits a source picture into an output image and fills the rest with transparent black. The fitted
 * rectangle is computed first, and its size against the source picks a plain copy, an area average
 * or bilinear sampling. The three drawing routines write every pixel of that rectangle and nothing
 * outside it, so margins must be cleared beforehand.
 */
#include "platform/capture/FrameScaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace lanternfly::platform {

FitRect fitRect(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) {
    return {};
  }
  // The tighter side sets the scale. 1920x1080 into 800x800 gives min(0.417, 0.741), so 800x450
  // placed at (0, 175).
  const double scale = std::min(static_cast<double>(dstWidth) / srcWidth, static_cast<double>(dstHeight) / srcHeight);
  // The lower bound keeps very thin content visible: 1000x1 into 100x100 scales the height to 0.1,
  // which rounds to 0 and is raised to 1.
  const int w = std::clamp(static_cast<int>(std::lround(srcWidth * scale)), 1, dstWidth);
  const int h = std::clamp(static_cast<int>(std::lround(srcHeight * scale)), 1, dstHeight);
  return {(dstWidth - w) / 2, (dstHeight - h) / 2, w, h};
}

namespace {

void copyOpaque(const PixelSpan& src, Image& dst, const FitRect& r) {
  for (int y = 0; y < r.height; ++y) {
    const uint8_t* s = src.data + src.stride * static_cast<size_t>(y);
    uint8_t* d = dst.bgra.data() + dst.stride * static_cast<size_t>(r.y + y) + 4 * static_cast<size_t>(r.x);
    // One pass: copy each pixel with its alpha byte set.
    for (int x = 0; x < r.width; ++x) {
      uint32_t px;
      std::memcpy(&px, s + 4 * x, 4);
      // On a little-endian machine the top byte of the word is the fourth byte in memory, the
      // alpha.
      px |= 0xFF000000u;
      std::memcpy(d + 4 * x, &px, 4);
    }
  }
}

// Each output pixel averages the source box it covers.
void shrinkByArea(const PixelSpan& src, Image& dst, const FitRect& r) {
  // Column edges are worked out once for all rows, with one extra entry to close the last box. 5
  // columns into 2 gives edges 0, 2, 5, so the boxes hold 2 and 3 columns with no gap or overlap.
  std::vector<int> x0(static_cast<size_t>(r.width) + 1);
  for (int dx = 0; dx <= r.width; ++dx) {
    x0[static_cast<size_t>(dx)] = static_cast<int>(static_cast<int64_t>(dx) * src.width / r.width);
  }
  for (int dy = 0; dy < r.height; ++dy) {
    const int sy0 = static_cast<int>(static_cast<int64_t>(dy) * src.height / r.height);
    const int sy1 = std::max(sy0 + 1, static_cast<int>(static_cast<int64_t>(dy + 1) * src.height / r.height));
    uint8_t* d = dst.bgra.data() + dst.stride * static_cast<size_t>(r.y + dy) + 4 * static_cast<size_t>(r.x);
    for (int dx = 0; dx < r.width; ++dx) {
      const int sx0 = x0[static_cast<size_t>(dx)];
      const int sx1 = std::max(sx0 + 1, x0[static_cast<size_t>(dx) + 1]);
      uint32_t sum[3] = {0, 0, 0};
      for (int sy = sy0; sy < sy1; ++sy) {
        const uint8_t* s = src.data + src.stride * static_cast<size_t>(sy) + 4 * static_cast<size_t>(sx0);
        for (int sx = sx0; sx < sx1; ++sx, s += 4) {
          sum[0] += s[0];
          sum[1] += s[1];
          sum[2] += s[2];
        }
      }
      const uint32_t n = static_cast<uint32_t>((sx1 - sx0) * (sy1 - sy0));
      // Adding n / 2 rounds to nearest: a sum of 7 over 2 pixels gives 4, not 3.
      d[4 * dx + 0] = static_cast<uint8_t>((sum[0] + n / 2) / n);
      d[4 * dx + 1] = static_cast<uint8_t>((sum[1] + n / 2) / n);
      d[4 * dx + 2] = static_cast<uint8_t>((sum[2] + n / 2) / n);
      d[4 * dx + 3] = 255;
    }
  }
}

// Bilinear sampling at pixel centres, for enlarging.
void enlargeBilinear(const PixelSpan& src, Image& dst, const FitRect& r) {
  const double fx = static_cast<double>(src.width) / r.width;
  const double fy = static_cast<double>(src.height) / r.height;
  for (int dy = 0; dy < r.height; ++dy) {
    // The half-pixel shifts line up pixel centres. For 2 rows drawn as 4, output row 1 samples at
    // 1.5 * 0.5 - 0.5 = 0.25. Row 0 would fall at -0.25 and is clamped to the edge.
    const double sy = std::clamp((dy + 0.5) * fy - 0.5, 0.0, static_cast<double>(src.height - 1));
    const int y0 = static_cast<int>(sy);
    const int y1 = std::min(y0 + 1, src.height - 1);
    const double wy = sy - y0;
    const uint8_t* row0 = src.data + src.stride * static_cast<size_t>(y0);
    const uint8_t* row1 = src.data + src.stride * static_cast<size_t>(y1);
    uint8_t* d = dst.bgra.data() + dst.stride * static_cast<size_t>(r.y + dy) + 4 * static_cast<size_t>(r.x);
    for (int dx = 0; dx < r.width; ++dx) {
      const double sx = std::clamp((dx + 0.5) * fx - 0.5, 0.0, static_cast<double>(src.width - 1));
      const int xa = static_cast<int>(sx);
      const int xb = std::min(xa + 1, src.width - 1);
      const double wx = sx - xa;
      for (int c = 0; c < 3; ++c) {
        const double top = row0[4 * xa + c] * (1 - wx) + row0[4 * xb + c] * wx;
        const double bottom = row1[4 * xa + c] * (1 - wx) + row1[4 * xb + c] * wx;
        d[4 * dx + c] = static_cast<uint8_t>(std::lround(top * (1 - wy) + bottom * wy));
      }
      d[4 * dx + 3] = 255;
    }
  }
}

} // namespace

void drawScaledToFit(const PixelSpan& src, Image& dst) {
  const FitRect r = fitRect(src.width, src.height, dst.width, dst.height);
  const bool fills = r.x == 0 && r.y == 0 && r.width == dst.width && r.height == dst.height;
  // Images may be recycled with old pixels in them, so margins need clearing. An empty source
  // gives an empty rectangle and leaves a non-empty output fully transparent.
  if (!fills) {
    std::fill(dst.bgra.begin(), dst.bgra.end(), uint8_t{0});
  }
  if (r.width == 0) {
    return;
  }
  // Here the scale is 1, so no resampling blurs the pixels, though margins may remain.
  if (r.width == src.width && r.height == src.height) {
    copyOpaque(src, dst, r);
  } else if (r.width <= src.width && r.height <= src.height) {
    shrinkByArea(src, dst, r);
  } else {
    enlargeBilinear(src, dst, r);
  }
}

} // namespace lanternfly::platform
