// The two pure helpers of content intake: naming dropped image bytes by their
// first bytes, and file sizes as the cards show them.
#include <gtest/gtest.h>

#include "Lanternfly/MainWindow/Model/ByteCountText.h"
#include "Lanternfly/MainWindow/Model/SniffImageExtension.h"

using namespace lanternfly;
using namespace std::string_literals;

namespace {

// `start` padded with zero bytes to `size`.
std::string bytes(std::string start, size_t size = 16) {
  // Taking the larger size means a long start is never cut, only a short one padded.
  start.resize(std::max(size, start.size()), '\0');
  return start;
}

} // namespace

// Data under 12 bytes is not named, even with a valid JPEG start: the same bytes give "jpg" at 16
// and nothing at 11. The s suffix keeps zero bytes inside the literals, which a plain C string
// would end at. The header and "ftyp" are separate literals because f is a hex digit and would
// otherwise be read as part of the escape before it.
TEST(SniffImageExtension, FirstBytesNameTheFormat) {
  struct Case {
    const char* what;
    std::string data;
    std::optional<std::string> expected;
  } cases[] = {
      {"jpeg", bytes("\xFF\xD8\xFF\xE0"s), "jpg"},
      {"jpeg header of 11 bytes", bytes("\xFF\xD8\xFF\xE0"s, 11), std::nullopt},
      {"FF D8 without FF", bytes("\xFF\xD8\x00"s), std::nullopt},
      {"FF D8 00 is not a JPEG; later rules still run", bytes("\xFF\xD8\x00\x00" "ftypheic"s), "heic"},
      {"png", bytes("\x89PNG\r\n\x1A\n"s), "png"},
      {"heic brand", bytes("\x00\x00\x00\x18" "ftypheic"s), "heic"},
      {"heix brand", bytes("\x00\x00\x00\x18" "ftypheix"s), "heic"},
      {"mif1 brand", bytes("\x00\x00\x00\x18" "ftypmif1"s), std::nullopt},
      {"hevc brand", bytes("\x00\x00\x00\x18" "ftyphevc"s), std::nullopt},
      {"non-ASCII brand falls through to later rules", bytes("GIF\x00" "ftyph\xE9ic"s), "gif"},
      {"gif", bytes("GIF89a"s), "gif"},
      {"little-endian tiff", bytes("II\x2A\x00"s), "tiff"},
      {"big-endian tiff", bytes("MM\x00\x2A"s), "tiff"},
      {"II without the zero byte", bytes("II\x2A\x01"s), std::nullopt},
      {"bmp", bytes("BM"s), "bmp"},
      {"webp", bytes("RIFF\x10\x00\x00\x00WEBPVP8 "s), "webp"},
      {"RIFF WAVE", bytes("RIFF\x10\x00\x00\x00WAVEfmt "s), std::nullopt},
      {"text", bytes("just some words"), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sniffImageExtension(c.data), c.expected) << c.what;
  }
}

TEST(FileByteCountText, DecimalUnitsAsTheCardsShowThem) {
  struct Case {
    int64_t bytes;
    const char* expected;
  } cases[] = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1500, "2 KB"},
      {999'999, "1 MB"},
      {262'144'000, "262.1 MB"},
      {262'144'001, "262.1 MB"},
      {300'000'000, "300 MB"},
      {1'234'567'890, "1.23 GB"},
      {2'000'000'000'000, "2 TB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileByteCountText(c.bytes), c.expected) << c.bytes;
  }
}
