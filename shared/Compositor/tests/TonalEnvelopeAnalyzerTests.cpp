#include "shared/Compositor/TonalEnvelopeAnalyzer.h"

#include <functional>

#include <gtest/gtest.h>

#include "platform/PixelBuffer.h"

using namespace lanternfly;
using platform::PixelBuffer;

namespace {

// A w x h picture whose every pixel is grey(x, y) (opaque, R = G = B).
std::unique_ptr<PixelBuffer> picture(int w, int h, const std::function<int(int, int)>& grey) {
  auto p = std::make_unique<PixelBuffer>(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t v = uint8_t(grey(x, y));
      uint8_t* px = p->row(y) + 4 * x;
      px[0] = px[1] = px[2] = v;
      px[3] = 255;
    }
  }
  return p;
}

} // namespace

TEST(TonalEnvelopeAnalyzer, PercentilesOfTheInteriorHistogram) {
  struct Case {
    const char* what;
    std::unique_ptr<PixelBuffer> image;
    bool conservative;
    float sensitivity;
    std::optional<TonalEnvelope> expected;
  };
  Case cases[] = {
      {"uniform mid grey: bin 32, widened to the minimum span", picture(10, 10, [](int, int) { return 128; }), false,
       0, TonalEnvelope{0.4828125f, 0.5328125f}},
      {"half black, half white", picture(10, 10, [](int x, int) { return x < 5 ? 0 : 255; }), false, 0,
       TonalEnvelope{0.0078125f, 0.9921875f}},
      {"3 x 3 samples only its centre, whatever its colour", picture(3, 3, [](int, int) { return 200; }), false, 0,
       TonalEnvelope{0, 0.0328125f}},
      // 100 dark and 700 bright interior pixels: the 5th percentile (target 40)
      // lies in the dark bin, the 10th (target 80) too; both tops in bin 50.
      {"conservative percentiles", picture(42, 22, [](int x, int) { return x <= 5 ? 40 : 200; }), true, 0,
       TonalEnvelope{0.1640625f, 0.7890625f}},
      {"2 x 100 is too small", picture(2, 100, [](int, int) { return 0; }), false, 0, std::nullopt},
      {"one-pixel stripes all differ from their neighbourhood",
       picture(10, 10, [](int x, int) { return x % 2 ? 255 : 0; }), false, 1, std::nullopt},
      {"the same stripes without the test", picture(10, 10, [](int x, int) { return x % 2 ? 255 : 0; }), false, 0,
       TonalEnvelope{0.0078125f, 0.9921875f}},
      // 8 rows of 64 columns, grey 2x in bin x / 2: targets 25 and 486 fall in
      // columns 4 and 61, bins 2 and 30.
      {"a gentle ramp survives the strictest test", picture(66, 10, [](int x, int) { return 2 * x; }), false, 1,
       TonalEnvelope{0.0390625f, 0.4765625f}},
  };
  for (Case& c : cases) {
    auto result = TonalEnvelopeAnalyzer::sample(*c.image, c.conservative, c.sensitivity);
    ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.what;
    if (result) {
      EXPECT_FLOAT_EQ(result->black, c.expected->black) << c.what;
      EXPECT_FLOAT_EQ(result->white, c.expected->white) << c.what;
    }
  }
  EXPECT_EQ(TonalEnvelope::identity(), (TonalEnvelope{0, 1}));
}
