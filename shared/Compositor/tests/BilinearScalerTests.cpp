// The CPU enlargement of a smaller camera against bilinear sampling worked
// out in doubles: the same crop, mirror and clamped edges as a linearly
// filtered texture drawn over the whole output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/cpu/VectorPaths.h"
#include "shared/Compositor/BilinearScaler.h"

using namespace lanternfly;

namespace {

// One sample of channel c at normalised (u, v), clamp-to-edge, texel centres at half pixels.
double sample(const std::vector<uint8_t>& px, int w, int h, double u, double v, int c) {
  const double s = u * w - 0.5, t = v * h - 0.5;
  const int i = static_cast<int>(std::floor(s)), j = static_cast<int>(std::floor(t));
  const double fx = s - i, fy = t - j;
  auto at = [&](int x, int y) {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return double(px[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)]);
  };
  const double top = at(i, j) * (1 - fx) + at(i + 1, j) * fx;
  const double bottom = at(i, j + 1) * (1 - fx) + at(i + 1, j + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

} // namespace

TEST(BilinearScaler, EnlargesCropsAndMirrorsAsTheTextureSamplerWould) {
  struct Case {
    const char* what;
    int sw, sh, w, h;
    CompositeGeometry::UVRect crop;
  } cases[] = {
      {"16:9 by one and a half", 64, 36, 96, 54, {}},
      {"4:3, rows cropped", 48, 36, 96, 54, {0, 0.125f, 1, 0.875f}},
      {"columns cropped, odd sizes (a tail of single pixels)", 47, 17, 101, 57, {0.1f, 0, 0.9f, 1}},
      {"same width, taller", 40, 10, 40, 30, {}},
      {"narrow source", 3, 2, 20, 9, {}},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    // Noise: a pixel taken from the wrong column or row shows at once.
    std::vector<uint8_t> source(size_t(c.sw) * size_t(c.sh) * 4);
    for (uint8_t& b : source) b = uint8_t(random());
    for (bool mirror : {false, true}) {
      const BilinearScaler::Geometry g{c.sw, c.sh, c.crop, mirror, c.w, c.h};
      ASSERT_TRUE(BilinearScaler::handles(g)) << c.what;
      const size_t stride = size_t(c.w) * 4 + 12; // rows padded: the stride is honoured
      std::vector<uint8_t> out(stride * size_t(c.h), 0xAB);
      BilinearScaler scaler;
      for (int pass = 0; pass < 2; ++pass) { // the second reuses the tables
        ASSERT_TRUE(scaler.scale(g, source.data(), size_t(c.sw) * 4, out.data(), stride)) << c.what;
        int worst = 0;
        for (int y = 0; y < c.h; ++y) {
          for (int x = 0; x < c.w; ++x) {
            const double t = (x + 0.5) / c.w;
            const double u = mirror ? c.crop.u1 - t * (c.crop.u1 - c.crop.u0) : c.crop.u0 + t * (c.crop.u1 - c.crop.u0);
            const double v = c.crop.v0 + (y + 0.5) / c.h * (c.crop.v1 - c.crop.v0);
            for (int ch = 0; ch < 4; ++ch) {
              const int expected = int(std::lround(sample(source, c.sw, c.sh, u, v, ch)));
              worst = std::max(worst, std::abs(expected - int(out[size_t(y) * stride + size_t(x) * 4 + size_t(ch)])));
            }
          }
          EXPECT_EQ(out[size_t(y) * stride + size_t(c.w) * 4], 0xAB) << c.what << ": wrote past the row";
        }
        EXPECT_LE(worst, 2) << c.what << (mirror ? ", mirrored" : "") << ", pass " << pass;
      }
    }
  }
}

TEST(BilinearScaler, LeavesReductionsAndDegenerateSizesToOthers) {
  EXPECT_FALSE(BilinearScaler::handles({3840, 2160, {}, false, 1920, 1080})) << "a reduction";
  EXPECT_FALSE(BilinearScaler::handles({1, 10, {}, false, 20, 20})) << "one column";
  EXPECT_FALSE(BilinearScaler::handles({10, 10, {}, false, 0, 20})) << "no output";
  BilinearScaler scaler;
  std::vector<uint8_t> px(16 * 4);
  EXPECT_FALSE(scaler.scale({8, 2, {}, false, 4, 2}, px.data(), 32, px.data(), 16));
  EXPECT_FALSE(scaler.scaleAsDrawn({1, 10, {0, 0, 1, 1}, false, 20, 20}, px.data(), 4, px.data(), 80)) << "one column";
  EXPECT_FALSE(scaler.scaleAsDrawn({8, 2, {0.5f, 0, 0.5f, 1}, false, 4, 2}, px.data(), 32, px.data(), 16))
      << "an empty crop";
}

TEST(BilinearScaler, ReducesWithTwoTapsASideAsTheSamplerDoes) {
  // Halved, each destination pixel's centre falls midway between two source
  // pixels a side: their mean, rounded as the 1/256 weights round it. A
  // reduction by a few per cent, with the vector loops and without, the same bytes.
  std::vector<uint8_t> source(8 * 2 * 4);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 37 % 251);
  std::vector<uint8_t> half(4 * 1 * 4);
  BilinearScaler scaler;
  ASSERT_TRUE(scaler.scaleAsDrawn({8, 2, {0, 0, 1, 1}, false, 4, 1}, source.data(), 32, half.data(), 16));
  for (int x = 0; x < 4; ++x) {
    for (int c = 0; c < 4; ++c) {
      const int sum = source[size_t(8 * x + c)] + source[size_t(8 * x + 4 + c)] + source[size_t(32 + 8 * x + c)] +
                      source[size_t(32 + 8 * x + 4 + c)];
      EXPECT_NEAR(half[size_t(4 * x + c)], sum / 4.0, 1.0) << x << ", channel " << c;
    }
  }
  std::mt19937 random(5);
  for (int w : {15, 24, 40}) {
    const int sw = w + w / 15, sh = 9, h = 8;
    std::vector<uint8_t> wide(size_t(sw) * size_t(sh) * 4);
    for (uint8_t& b : wide) b = uint8_t(random());
    std::vector<uint8_t> fast(size_t(w) * size_t(h) * 4, 1), plain(fast.size(), 2);
    const BilinearScaler::Geometry g{sw, sh, {0, 0, 1, 1}, false, w, h};
    BilinearScaler fastScaler, plainScaler;
    ASSERT_TRUE(fastScaler.scaleAsDrawn(g, wide.data(), size_t(sw) * 4, fast.data(), size_t(w) * 4));
    {
      platform::vectorpaths::ScopedPlainLoops plainLoops;
      ASSERT_TRUE(plainScaler.scaleAsDrawn(g, wide.data(), size_t(sw) * 4, plain.data(), size_t(w) * 4));
    }
    EXPECT_EQ(fast, plain) << sw << " to " << w;
  }
}

TEST(BilinearScaler, VectorLoopsGiveThePlainLoopsBytesOverEveryTail) {
  // Destination widths over two whole blocks of eight, sources a few pixels
  // narrower (blocks that fit) and much narrower (blocks that do not), crops
  // at each edge, mirrored and not.
  std::mt19937 random(11);
  const CompositeGeometry::UVRect crops[] = {{0, 0, 1, 1}, {0.2f, 0.1f, 1, 0.9f}, {0, 0, 0.75f, 1}};
  for (int w = 16; w < 48; ++w) {
    for (int sw : {w - 3, w / 3 + 2}) {
      const int sh = 7, h = 11;
      std::vector<uint8_t> source(size_t(sw) * size_t(sh) * 4);
      for (uint8_t& b : source) b = uint8_t(random());
      for (const auto& crop : crops) {
        for (bool mirror : {false, true}) {
          const BilinearScaler::Geometry g{sw, sh, crop, mirror, w, h};
          ASSERT_TRUE(BilinearScaler::handles(g));
          std::vector<uint8_t> fast(size_t(w) * size_t(h) * 4, 1), plain(fast.size(), 2);
          BilinearScaler fastScaler, plainScaler;
          ASSERT_TRUE(fastScaler.scale(g, source.data(), size_t(sw) * 4, fast.data(), size_t(w) * 4));
          {
            platform::vectorpaths::ScopedPlainLoops plainLoops;
            ASSERT_TRUE(plainScaler.scale(g, source.data(), size_t(sw) * 4, plain.data(), size_t(w) * 4));
          }
          EXPECT_EQ(fast, plain) << sw << " to " << w << (mirror ? ", mirrored" : "") << ", crop from " << crop.u0;
        }
      }
    }
  }
}
