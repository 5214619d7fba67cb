#include "platform/ImageRef.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace lanternfly::platform;

namespace {

// The bytes of the whole pages inside `image`'s pixels that are in memory
// (mincore: the pages' own state, whatever a sanitizer's shadow holds).
int64_t residentBytes(const Image& image) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<uintptr_t>(image.bgra.data());
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  const uintptr_t end = (start + image.bgra.size()) & ~(page - 1);
  std::vector<unsigned char> resident((end - first) / page);
  if (end <= first || ::mincore(reinterpret_cast<void*>(first), end - first, resident.data()) != 0) {
    return -1;
  }
  return static_cast<int64_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }) *
                              page);
}

} // namespace

// Producers such as the 3D renderer and the caption draw into a band of a
// full-frame image: the rest must read as transparent and cost no memory.
TEST(ImageRef, ABlankFullFrameImageHoldsMemoryOnlyWhereItIsWritten) {
  constexpr int64_t mb = 1 << 20;
  // Pages counted one by one: where huge pages are always on, a write
  // would bring in 2 MB at once.
  ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  auto image = makeImage(1920, 1080); // 8.3 MB of pixels
  const int64_t blank = residentBytes(*image);
  ASSERT_GE(blank, 0) << "mincore failed";
  EXPECT_LT(blank, mb / 4) << "blank";
  // Transparent where it was never written (read at a few places: on some
  // kernels a page read costs memory too).
  for (int y : {0, 299, 500, 1079}) {
    const uint8_t* row = image->pixel(0, y);
    EXPECT_TRUE(std::all_of(row, row + image->stride, [](uint8_t b) { return b == 0; })) << "row " << y;
  }

  const size_t band = 200 * image->stride; // 1.5 MB
  std::fill_n(image->bgra.begin() + static_cast<std::ptrdiff_t>(300 * image->stride), band, uint8_t{0xff});
  const int64_t written = residentBytes(*image);
  EXPECT_GE(written, static_cast<int64_t>(band) - mb / 8);
  EXPECT_LT(written, static_cast<int64_t>(band) + mb / 4);
  EXPECT_EQ(image->bgra[300 * image->stride], 0xff);
}

// A rendered model is kept as its box alone: whatever reads it sees the
// box's pixels where it holds them and transparent black everywhere else,
// and drawing the next box into the same image keeps its pixels' memory.
TEST(ImageRef, AnImageHoldingABoxReadsClearAroundItAndKeepsItsPixelsForTheNextBox) {
  auto image = makeImageHolding(8, 6, {2, 1, 3, 2});
  ASSERT_EQ(image->bgra.size(), 3u * 2u * 4u);
  for (int y = 1; y < 3; ++y) {
    for (int x = 2; x < 5; ++x) {
      std::fill_n(const_cast<uint8_t*>(image->pixel(x, y)), 4, static_cast<uint8_t>(10 * x + y));
    }
  }
  struct Case {
    const char* what;
    PixelRect area;
  } cases[] = {
      {"the whole image", {0, 0, 8, 6}},
      {"across the box's left edge", {1, 2, 3, 3}},
      {"inside the box", {3, 1, 2, 1}},
      {"beside the box", {5, 0, 3, 6}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(4 * static_cast<size_t>(c.area.width * c.area.height), 0xee);
    readPixels(*image, c.area, out.data(), 4 * static_cast<size_t>(c.area.width));
    for (int j = 0; j < c.area.height; ++j) {
      for (int i = 0; i < c.area.width; ++i) {
        const int x = c.area.x + i, y = c.area.y + j;
        const bool inBox = x >= 2 && x < 5 && y >= 1 && y < 3;
        EXPECT_EQ(out[4 * static_cast<size_t>(j * c.area.width + i)], inBox ? 10 * x + y : 0)
            << c.what << " at " << x << "," << y;
      }
    }
  }
  EXPECT_TRUE(image->holdsItsArea());

  const uint8_t* pixels = image->bgra.data();
  holdArea(*image, {0, 0, 2, 2}); // smaller: the same pixels
  EXPECT_EQ(image->bgra.data(), pixels);
  EXPECT_EQ(image->heldArea(), (PixelRect{0, 0, 2, 2}));
  EXPECT_EQ(image->stride, 8u);
  holdArea(*image, {}); // holds nothing: all clear
  EXPECT_TRUE(image->bgra.empty());
  EXPECT_TRUE(image->holdsItsArea());
  EXPECT_THROW(holdArea(*image, {6, 0, 3, 1}), std::invalid_argument);
  EXPECT_THROW(makeImageHolding(8, 6, {0, 5, 1, 2}), std::invalid_argument);
}
