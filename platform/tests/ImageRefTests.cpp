// Sparse images: blank when made, and blank again, every byte, once their
// pixels are discarded, including the part pages at the buffer's ends that
// are cleared by hand rather than handed back.

#include "platform/ImageRef.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

using namespace lanternfly::platform;

TEST(SparseImage, IsBlankWhenMadeAndAfterItsPixelsAreDiscarded) {
  struct Size {
    int width, height;
  };
  // One pixel; rows that end mid-page; a frame larger than the allocator's
  // mapping threshold.
  for (const Size size : {Size{1, 1}, Size{333, 7}, Size{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    auto image = makeSparseImage(size.width, size.height);
    ASSERT_EQ(image->bgra.size(), 4u * size.width * size.height);
    auto blank = [&] { return std::all_of(image->bgra.begin(), image->bgra.end(), [](uint8_t b) { return b == 0; }); };
    EXPECT_TRUE(blank());
    for (int round = 0; round < 2; ++round) {
      std::memset(image->bgra.data(), 0xAB, image->bgra.size());
      discardPixels(*image);
      EXPECT_TRUE(blank()) << "round " << round;
    }
    image->bgra.back() = 7;
    EXPECT_EQ(image->bgra.back(), 7);
  }
}
