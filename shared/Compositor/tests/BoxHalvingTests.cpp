// The camera halved for the preview: each pixel the rounded mean of its 2x2
// block, the same bytes with vector instructions as without, and no other
// sizes taken.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "shared/Compositor/BoxHalving.h"

using namespace lanternfly;
using platform::PixelBuffer;

namespace {

using Pixel = std::array<uint8_t, 4>;

void put(PixelBuffer& buffer, int x, int y, Pixel p) {
  std::memcpy(buffer.row(y) + 4 * x, p.data(), 4);
}

Pixel at(const PixelBuffer& buffer, int x, int y) {
  Pixel p;
  std::memcpy(p.data(), buffer.row(y) + 4 * x, 4);
  return p;
}

} // namespace

TEST(BoxHalving, EachPixelIsItsBlocksMeanRoundedToNearest) {
  // One 2x2 block per case, in the second vector step of a 36x4 source,
  // its neighbours far off every mean so a block read one pixel or row
  // astray shows; channels with sums of their own show one taken for
  // another.
  struct Case {
    const char* what;
    Pixel a, b, c, d; // top left, top right, bottom left, bottom right
    Pixel mean;
  };
  const Case cases[] = {
      {"equal", {10, 20, 30, 40}, {10, 20, 30, 40}, {10, 20, 30, 40}, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"quarters round down, halves up",
       {0, 0, 0, 0},
       {1, 0, 1, 1},
       {0, 1, 1, 1},
       {0, 1, 0, 1},
       {0, 1, 1, 1}},
      {"three quarters round up", {1, 1, 0, 9}, {1, 0, 1, 9}, {1, 1, 1, 9}, {0, 1, 1, 8}, {1, 1, 1, 9}},
      {"white stays white",
       {255, 255, 255, 255},
       {255, 255, 255, 255},
       {255, 255, 255, 255},
       {255, 255, 255, 254},
       {255, 255, 255, 255}},
      {"one corner each", {200, 0, 0, 0}, {0, 200, 0, 0}, {0, 0, 200, 0}, {0, 0, 0, 200}, {50, 50, 50, 50}},
  };
  for (const Case& c : cases) {
    PixelBuffer from(36, 4), fast(18, 2), plain(18, 2);
    from.fill(128, 128, 128, 255);
    put(from, 20, 2, c.a);
    put(from, 21, 2, c.b);
    put(from, 20, 3, c.c);
    put(from, 21, 3, c.d);
    ASSERT_TRUE(halveBgra(from, fast));
    ASSERT_TRUE(halveBgraPlain(from, plain));
    for (const PixelBuffer* out : {&plain, &fast}) {
      const char* path = out == &plain ? "plain" : "vector";
      EXPECT_EQ(at(*out, 10, 1), c.mean) << c.what << ", " << path;
      EXPECT_EQ(at(*out, 9, 1), (Pixel{128, 128, 128, 255})) << c.what << ", " << path;
      EXPECT_EQ(at(*out, 11, 1), (Pixel{128, 128, 128, 255})) << c.what << ", " << path;
      EXPECT_EQ(at(*out, 10, 0), (Pixel{128, 128, 128, 255})) << c.what << ", " << path;
    }
  }
}

TEST(BoxHalving, VectorRowsGiveThePlainBytes) {
  // Widths round the vector step (whole steps, a tail, a tail alone) and
  // the camera's own; heights making output rows in pairs and one alone;
  // strides padded or packed.
  struct Size {
    int width, height;
    size_t stride; // of the source; 0 pads to 64 bytes
  };
  std::vector<Size> sizes = {{16, 2, 64}, {18, 4, 72}, {66, 4, 264}, {1920, 4, 0}};
  // Every tail of the eight-pixel output step (twice over), rows in pairs
  // and one alone, packed: the last rows end where their memory does, so a
  // sanitizer sees a read or write past them.
  for (int half = 1; half <= 17; ++half) {
    sizes.push_back({2 * half, half % 3 == 0 ? 4 : half % 3 == 1 ? 6 : 10, 8 * static_cast<size_t>(half)});
  }
  std::mt19937 random(7);
  for (const Size& s : sizes) {
    PixelBuffer from(s.width, s.height, s.stride);
    for (int y = 0; y < s.height; ++y) {
      for (int i = 0; i < 4 * s.width; ++i) {
        from.row(y)[i] = static_cast<uint8_t>(random());
      }
    }
    const size_t outStride = s.stride ? s.stride / 2 : 0;
    PixelBuffer fast(s.width / 2, s.height / 2, outStride), plain(s.width / 2, s.height / 2, outStride);
    fast.fill(1, 2, 3, 4);
    plain.fill(5, 6, 7, 8);
    ASSERT_TRUE(halveBgra(from, fast));
    ASSERT_TRUE(halveBgraPlain(from, plain));
    for (int y = 0; y < s.height / 2; ++y) {
      ASSERT_EQ(std::memcmp(fast.row(y), plain.row(y), 4 * static_cast<size_t>(s.width / 2)), 0)
          << s.width << "x" << s.height << " row " << y;
    }
  }
}

TEST(BoxHalving, OnlyAnExactHalfIsMade) {
  struct Sizes {
    int fromWidth, fromHeight, toWidth, toHeight;
  };
  const Sizes refused[] = {{10, 8, 5, 5}, {11, 8, 5, 4}, {10, 9, 5, 4}, {10, 8, 4, 4}, {8, 8, 8, 8}};
  for (const Sizes& s : refused) {
    PixelBuffer from(s.fromWidth, s.fromHeight), to(s.toWidth, s.toHeight);
    from.fill(200, 200, 200, 200);
    to.fill(1, 2, 3, 4);
    EXPECT_FALSE(halveBgra(from, to)) << s.fromWidth << "x" << s.fromHeight;
    EXPECT_FALSE(halveBgraPlain(from, to)) << s.fromWidth << "x" << s.fromHeight;
    EXPECT_EQ(at(to, 0, 0), (Pixel{1, 2, 3, 4}));
  }
}
