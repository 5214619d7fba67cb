#include "platform/ImageRef.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

using namespace lanternfly::platform;

namespace {

// The process's private anonymous memory ("RssAnon" of /proc/self/status).
int64_t anonymousBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) {
      return std::stoll(line.substr(8)) * 1024;
    }
  }
  return -1;
}

} // namespace

// Producers such as the 3D renderer and the caption draw into a band of a
// full-frame image: the rest must read as transparent and cost no memory.
TEST(ImageRef, ABlankFullFrameImageHoldsMemoryOnlyWhereItIsWritten) {
  constexpr int64_t mb = 1 << 20;
  const int64_t before = anonymousBytes();
  ASSERT_GE(before, 0) << "no RssAnon in /proc/self/status";
  auto image = makeImage(1920, 1080); // 8.3 MB of pixels
  EXPECT_LT(anonymousBytes() - before, 2 * mb) << "blank";
  // Transparent where it was never written (read at a few places: on some
  // kernels a page read costs memory too).
  for (int y : {0, 299, 500, 1079}) {
    const uint8_t* row = image->pixel(0, y);
    EXPECT_TRUE(std::all_of(row, row + image->stride, [](uint8_t b) { return b == 0; })) << "row " << y;
  }

  const size_t band = 200 * image->stride; // 1.5 MB
  std::fill_n(image->bgra.begin() + static_cast<std::ptrdiff_t>(300 * image->stride), band, uint8_t{0xff});
  const int64_t written = anonymousBytes() - before;
  EXPECT_GE(written, static_cast<int64_t>(band) - mb / 2);
  EXPECT_LT(written, static_cast<int64_t>(band) + 4 * mb) << "huge pages may round it up";
  EXPECT_EQ(image->bgra[300 * image->stride], 0xff);
}
