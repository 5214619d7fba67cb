// A premultiplied layer laid over a frame on the CPU: the vector rows give
// the plain loop's bytes, laying a layer over a picture on its way into the
// output gives the bytes of copying the picture and blending over it, and
// halving the picture on the same way gives the bytes of halving it after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/Compositor/BoxHalving.h"
#include "shared/Compositor/PremultipliedBlend.h"

using namespace lanternfly;
using platform::PixelBuffer;
using platform::PixelRect;

namespace {

// Premultiplied: each colour at most its alpha. Clear, opaque and partial
// alphas all come up often.
void fillLayer(uint8_t* p, int pixels, std::mt19937& random) {
  const uint8_t alphas[] = {0, 255, 1, 128, 254};
  for (int i = 0; i < pixels; ++i, p += 4) {
    const unsigned pick = random() % 8;
    p[3] = pick < 5 ? alphas[pick] : static_cast<uint8_t>(random());
    for (int c = 0; c < 3; ++c) {
      p[c] = static_cast<uint8_t>(random() % (p[3] + 1u));
    }
  }
}

// The vector rows, onto another buffer and in place, give the plain loop's
// bytes for `layer` over `under`.
void expectVectorRowsGiveThePlainBytes(const std::vector<uint8_t>& layer, const std::vector<uint8_t>& under,
                                       int pixels, const std::string& what) {
  std::vector<uint8_t> plain(layer.size(), 7), onto(layer.size(), 9), inPlace = under;
  blendPremultipliedRowOntoPlain(layer.data(), under.data(), plain.data(), pixels);
  blendPremultipliedRowOnto(layer.data(), under.data(), onto.data(), pixels);
  blendPremultipliedRow(layer.data(), inPlace.data(), pixels);
  EXPECT_EQ(onto, plain) << what;
  EXPECT_EQ(inPlace, plain) << what;
}

void fillRandom(PixelBuffer& buffer, std::mt19937& random) {
  for (int y = 0; y < buffer.height(); ++y) {
    for (size_t i = 0; i < buffer.stride(); ++i) {
      buffer.row(y)[i] = static_cast<uint8_t>(random());
    }
  }
}

} // namespace

TEST(PremultipliedBlend, VectorRowsGiveThePlainBytesInPlaceOrOnto) {
  std::mt19937 random(3);
  // Every tail of the eight- and four-pixel steps, twice over, and longer rows.
  std::vector<int> lengths;
  for (int pixels = 0; pixels <= 33; ++pixels) {
    lengths.push_back(pixels);
  }
  lengths.insert(lengths.end(), {64, 99});
  for (int pixels : lengths) {
    std::vector<uint8_t> layer(4 * static_cast<size_t>(pixels)), under(layer.size());
    fillLayer(layer.data(), pixels, random);
    for (uint8_t& b : under) {
      b = static_cast<uint8_t>(random());
    }
    expectVectorRowsGiveThePlainBytes(layer, under, pixels, std::to_string(pixels) + " pixels");
  }
}

TEST(PremultipliedBlend, OpaqueAndClearRunsGiveThePlainBytes) {
  // A resting pane's rows: long runs of opaque or clear pixels, starting at
  // any offset, with a partial pixel here and there that must not be taken
  // for either (alpha 254 among opaque ones, colour with alpha 0 among
  // clear ones, which a premultiplied layer should not hold but may).
  struct Case {
    const char* what;
    uint8_t alpha;
    uint8_t colour;
    int odd;  // pixel given another alpha, or -1
    uint8_t oddAlpha;
  };
  const Case cases[] = {
      {"opaque", 255, 200, -1, 0},   {"clear", 0, 0, -1, 0},
      {"opaque, one at 254", 255, 90, 13, 254}, {"clear, one half", 0, 0, 21, 128},
      {"clear alpha, colour left", 0, 0, 6, 0},
  };
  std::mt19937 random(5);
  constexpr int pixels = 37;
  for (const Case& c : cases) {
    for (int start = 0; start < 9; ++start) {
      std::vector<uint8_t> layer(4 * pixels), under(layer.size());
      fillLayer(layer.data(), pixels, random);
      for (int i = start; i < pixels; ++i) {
        uint8_t* p = &layer[4 * static_cast<size_t>(i)];
        p[0] = p[1] = p[2] = c.colour;
        p[3] = c.alpha;
      }
      if (c.odd >= start) {
        uint8_t* p = &layer[4 * static_cast<size_t>(c.odd)];
        p[3] = c.oddAlpha;
        p[0] = p[1] = p[2] = c.oddAlpha == 0 ? 3 : c.oddAlpha / 2;
      }
      for (uint8_t& b : under) {
        b = static_cast<uint8_t>(random());
      }
      expectVectorRowsGiveThePlainBytes(layer, under, pixels,
                                        std::string(c.what) + ", from pixel " + std::to_string(start));
    }
  }
}

TEST(PremultipliedBlend, CopyingWithALayerOverGivesTheBytesOfCopyThenBlend) {
  constexpr int width = 45, height = 13;
  struct Case {
    const char* what;
    PixelRect area;
  };
  const Case cases[] = {
      {"inside", {5, 3, 27, 6}},
      {"top left corner", {0, 0, 17, 4}},
      {"bottom right corner", {20, 9, 25, 4}},
      {"whole frame", {0, 0, width, height}},
      {"one pixel", {44, 12, 1, 1}},
      {"full rows", {0, 4, width, 3}},
      {"empty", {10, 5, 0, 0}},
  };
  std::mt19937 random(11);
  // Padded rows differing between the camera and the output, and packed
  // rows, which are copied as whole blocks.
  for (const bool packed : {false, true}) {
    for (const Case& c : cases) {
      PixelBuffer camera(width, height, packed ? 4 * width : 4 * width + 12);
      PixelBuffer out(width, height, packed ? 4 * width : 0), expected(width, height);
      fillRandom(camera, random);
      fillRandom(out, random); // stale bytes of an earlier frame
      PixelBuffer layer(std::max(c.area.width, 1), std::max(c.area.height, 1));
      for (int y = 0; y < layer.height(); ++y) {
        fillLayer(layer.row(y), layer.width(), random);
      }
      for (int y = 0; y < height; ++y) {
        std::memcpy(expected.row(y), camera.row(y), 4 * width);
      }
      for (int y = 0; y < c.area.height; ++y) {
        blendPremultipliedRow(layer.row(y), expected.row(c.area.y + y) + 4 * c.area.x, c.area.width);
      }
      copyWithLayerOver(camera, layer, c.area, out);
      for (int y = 0; y < height; ++y) {
        ASSERT_EQ(std::memcmp(out.row(y), expected.row(y), 4 * width), 0)
            << c.what << (packed ? ", packed" : ", padded") << ", row " << y;
      }
    }
  }
}

TEST(PremultipliedBlend, HalvingOnTheWayGivesTheBytesOfCopyingWithTheLayerThenHalving) {
  // 23 output pixels a row: two vector steps and a tail. Panes starting and
  // ending on odd rows and columns split a pair of rows, so a pair halved
  // from the output (blended) rather than the camera, or from rows one
  // astray, shows.
  constexpr int width = 46, height = 14;
  struct Case {
    const char* what;
    PixelRect area;
    bool layer;
  };
  const Case cases[] = {
      {"inside, odd edges", {5, 3, 27, 7}, true},
      {"top left corner", {0, 0, 17, 4}, true},
      {"bottom right corner", {19, 9, 27, 5}, true},
      {"whole frame", {0, 0, width, height}, true},
      {"one pixel", {45, 13, 1, 1}, true},
      {"full rows", {0, 5, width, 2}, true},
      {"empty area", {10, 5, 0, 0}, true},
      {"no layer", {}, false},
  };
  std::mt19937 random(17);
  for (const bool packed : {false, true}) {
    for (const Case& c : cases) {
      PixelBuffer camera(width, height, packed ? 4 * width : 4 * width + 12);
      fillRandom(camera, random);
      PixelBuffer layer(std::max(c.area.width, 1), std::max(c.area.height, 1));
      for (int y = 0; y < layer.height(); ++y) {
        fillLayer(layer.row(y), layer.width(), random);
      }
      PixelBuffer expectedOut(width, height), expectedHalf(width / 2, height / 2);
      copyWithLayerOver(camera, layer, c.layer ? c.area : PixelRect{}, expectedOut);
      ASSERT_TRUE(halveBgraPlain(camera, expectedHalf));
      for (const bool vector : {true, false}) {
        const std::string where = std::string(c.what) + (packed ? ", packed" : ", padded") +
                                  (vector ? ", vector" : ", plain");
        PixelBuffer out(width, height, packed ? 4 * width : 0), half(width / 2, height / 2, packed ? 0 : 4 * 27);
        fillRandom(out, random); // stale bytes of earlier frames
        fillRandom(half, random);
        const PixelBuffer* over = c.layer ? &layer : nullptr;
        ASSERT_TRUE(vector ? copyWithLayerOverAndHalve(camera, over, c.area, out, half)
                           : copyWithLayerOverAndHalvePlain(camera, over, c.area, out, half))
            << where;
        for (int y = 0; y < height; ++y) {
          ASSERT_EQ(std::memcmp(out.row(y), expectedOut.row(y), 4 * width), 0) << where << ", row " << y;
        }
        for (int y = 0; y < height / 2; ++y) {
          ASSERT_EQ(std::memcmp(half.row(y), expectedHalf.row(y), 4 * (width / 2)), 0)
              << where << ", half row " << y;
        }
      }
    }
  }
}

TEST(PremultipliedBlend, HalvingOnTheWayTakesOnlyAnExactHalfAndThenWritesNothing) {
  struct Sizes {
    int width, height, halfWidth, halfHeight;
  };
  const Sizes refused[] = {{11, 8, 5, 4}, {10, 9, 5, 4}, {10, 8, 4, 4}, {10, 8, 5, 3}};
  for (const Sizes& s : refused) {
    PixelBuffer camera(s.width, s.height), out(s.width, s.height), half(s.halfWidth, s.halfHeight);
    camera.fill(200, 200, 200, 200);
    out.fill(1, 2, 3, 4);
    half.fill(5, 6, 7, 8);
    EXPECT_FALSE(copyWithLayerOverAndHalve(camera, nullptr, {}, out, half)) << s.width << "x" << s.height;
    EXPECT_FALSE(copyWithLayerOverAndHalvePlain(camera, nullptr, {}, out, half)) << s.width << "x" << s.height;
    EXPECT_EQ(out.row(0)[0], 1);
    EXPECT_EQ(half.row(0)[0], 5);
  }
}
