// Picking a window's icon out of _NET_WM_ICON data another program wrote.

#include <gtest/gtest.h>

#include <vector>

#include "platform/capture/WindowIcon.h"

namespace lanternfly::platform {
namespace {

// An icon of `w` x `h` filled with `argb`.
void addIcon(std::vector<uint32_t>& words, uint32_t w, uint32_t h, uint32_t argb) {
  words.push_back(w);
  words.push_back(h);
  words.insert(words.end(), size_t(w) * h, argb);
}

TEST(WindowIcon, PicksTheSmallestAtLeastTheSizeElseTheLargestAndRefusesMalformedData) {
  std::vector<uint32_t> sizes;
  addIcon(sizes, 16, 16, 0xff102030);
  addIcon(sizes, 48, 48, 0x80405060);
  addIcon(sizes, 32, 32, 0xff708090);
  struct Case {
    int size;
    int expectedSide;
  };
  for (const Case c : {Case{16, 16}, Case{20, 32}, Case{33, 48}, Case{64, 48}}) {
    const ImageRef icon = WindowIcon::pick(sizes, c.size);
    ASSERT_TRUE(icon) << c.size;
    EXPECT_EQ(icon->width, c.expectedSide) << c.size;
  }
  // ARGB words become straight-alpha BGRA bytes.
  const ImageRef half = WindowIcon::pick(sizes, 40);
  const uint8_t* p = half->pixel(3, 3);
  EXPECT_EQ((std::vector<uint8_t>{p[0], p[1], p[2], p[3]}), (std::vector<uint8_t>{0x60, 0x50, 0x40, 0x80}));

  std::vector<uint32_t> cut;
  addIcon(cut, 16, 16, 0xffffffff);
  cut.resize(cut.size() - 1);
  std::vector<uint32_t> huge = {100000, 100000, 1, 2, 3};
  std::vector<uint32_t> zero = {0, 16};
  for (const auto& bad : {cut, huge, zero, std::vector<uint32_t>{}, std::vector<uint32_t>{16}}) {
    EXPECT_FALSE(WindowIcon::pick(bad, 16)) << bad.size() << " words";
  }
  // A good icon before a malformed one still counts.
  std::vector<uint32_t> goodThenBad;
  addIcon(goodThenBad, 24, 24, 0xff000000);
  goodThenBad.insert(goodThenBad.end(), {400, 400, 7});
  ASSERT_TRUE(WindowIcon::pick(goodThenBad, 16));
  EXPECT_EQ(WindowIcon::pick(goodThenBad, 16)->width, 24);
}

} // namespace
} // namespace lanternfly::platform
