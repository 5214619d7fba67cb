/*
 * Checks how raw camera bytes become BGRA pixels and which result code each kind of bad input
 * earns. The TestFrames helpers synthesise the input, so the expected colours are known in
 * advance. A test passes the bytes to convert with a format code and a row stride, then compares
 * the result; the two success tests also sample output pixels. Colours are compared within a
 * tolerance because YUV arithmetic rounds and JPEG is lossy.
 */
#include "platform/camera/FrameConverter.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/camera/CameraFormat.h"
#include "platform/camera/tests/TestFrames.h"

using namespace lanternfly::platform;
using namespace lanternfly::platform::testing;

namespace {

// Expected channels are given in memory order, blue first. Alpha must match exactly: neither
// source format carries any, so the converter has to fill in 255.
void expectPixelNear(const uint8_t* p, int b, int g, int r, int tolerance, const char* what) {
  EXPECT_NEAR(p[0], b, tolerance) << what << " blue";
  EXPECT_NEAR(p[1], g, tolerance) << what << " green";
  EXPECT_NEAR(p[2], r, tolerance) << what << " red";
  EXPECT_EQ(p[3], 255) << what << " alpha";
}

} // namespace

TEST(FrameConverter, YuyvBecomesBt601LimitedRangeBgraAndHonoursRowPadding) {
  // Studio-swing BT.601 primaries: black, white, red, green, blue.
  const std::vector<Yuv> rows = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240}, {145, 54, 34}, {41, 240, 110}};
  // Each triple is blue, green, red, so the third input colour, Y 81 U 90 V 240, reads {0, 0,
  // 255}.
  const int expected[5][3] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
  for (size_t padding : {size_t(0), size_t(24)}) {
    const size_t bytesPerLine = 8 * 2 + padding;
    PixelBuffer out(8, 5);
    FrameConverter converter;
    auto bytes = makeYUYV(8, 5, rows, bytesPerLine);
    // With 24 bytes of padding a row takes 40 bytes and the buffer 200; cutting it to 176 leaves
    // four full rows plus the 16 pixel bytes of the fifth.
    bytes.resize(bytes.size() - padding); // the last row's padding may be missing
    ASSERT_EQ(converter.convert(pixelFormatYUYV, bytesPerLine, bytes, out), FrameConverter::Result::converted);
    for (int r = 0; r < 5; ++r) {
      expectPixelNear(out.row(r) + 4 * 3, expected[r][0], expected[r][1], expected[r][2], 3, "row");
    }
  }
}

TEST(FrameConverter, JpegEncodedHereDecodesToTheSamePicture) {
  const int w = 64, h = 32;
  auto jpeg = encodeJpeg(quadrants(w, h), w, h);
  jpeg.insert(jpeg.end(), 37, 0); // cameras pad frames after the end marker
  PixelBuffer out(w, h);
  FrameConverter converter;
  for (uint32_t format : {pixelFormatMJPEG, pixelFormatJPEG}) {
    ASSERT_EQ(converter.convert(format, 0, jpeg, out), FrameConverter::Result::converted);
    // Probes sit at the quadrant centres, away from the borders at x = 32 and y = 16 where
    // compression and halved chroma blend neighbouring colours.
    expectPixelNear(out.row(8) + 4 * 16, 255, 0, 0, 10, "top left");
    expectPixelNear(out.row(8) + 4 * 48, 0, 255, 0, 10, "top right");
    expectPixelNear(out.row(24) + 4 * 16, 0, 0, 255, 10, "bottom left");
    expectPixelNear(out.row(24) + 4 * 48, 255, 255, 255, 10, "bottom right");
  }
}

TEST(FrameConverter, RefusesShortCorruptAndMisSizedFrames) {
  const int w = 64, h = 32;
  const auto jpeg = encodeJpeg(quadrants(w, h), w, h);
  const auto smallJpeg = encodeJpeg(quadrants(32, 32), 32, 32);
  // Half the file keeps the start marker but loses the end marker, which must read as a short
  // frame and not as a corrupt one.
  std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
  std::vector<uint8_t> garbage(600);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(std::rand());
  // Valid start and end markers force the refusal to come from the content between them.
  garbage[0] = 0xFF, garbage[1] = 0xD8, garbage[598] = 0xFF, garbage[599] = 0xD9;
  std::vector<uint8_t> scrambled = jpeg; // header intact, entropy-coded data and tables broken
  for (size_t i = 20; i < scrambled.size() - 2; i += 3) scrambled[i] ^= 0x5A;
  // Packed rows are 128 bytes, 4096 in all. The table uses this buffer one byte short, with a
  // stride of 64 that cannot hold a row, and as data that is no JPEG.
  const auto yuyv = makeYUYV(w, h, {{128, 128, 128}});

  struct Case {
    const char* name;
    uint32_t format;
    size_t bytesPerLine;
    std::vector<uint8_t> bytes;
    FrameConverter::Result expected;
  } cases[] = {
      {"yuyv one byte short", pixelFormatYUYV, 0, {yuyv.begin(), yuyv.end() - 1}, FrameConverter::Result::shortFrame},
      {"yuyv rows narrower than the frame", pixelFormatYUYV, w, yuyv, FrameConverter::Result::sizeMismatch},
      {"jpeg cut in half", pixelFormatMJPEG, 0, truncated, FrameConverter::Result::shortFrame},
      {"jpeg empty", pixelFormatMJPEG, 0, {}, FrameConverter::Result::corrupt},
      {"jpeg without start marker", pixelFormatMJPEG, 0, yuyv, FrameConverter::Result::corrupt},
      {"random bytes between markers", pixelFormatMJPEG, 0, garbage, FrameConverter::Result::corrupt},
      {"jpeg of another size", pixelFormatMJPEG, 0, smallJpeg, FrameConverter::Result::sizeMismatch},
      {"unknown pixel format", fourcc('H', '2', '6', '4'), 0, jpeg, FrameConverter::Result::unsupportedFormat},
  };
  // One converter serves all cases, so state left behind by a refused frame would show up in a
  // later one.
  FrameConverter converter;
  PixelBuffer out(w, h);
  for (const Case& c : cases) {
    EXPECT_EQ(converter.convert(c.format, c.bytesPerLine, c.bytes, out), c.expected) << c.name;
  }
  // A scrambled body must not crash; whatever it yields, the converter still works afterwards.
  converter.convert(pixelFormatMJPEG, 0, scrambled, out);
  EXPECT_EQ(converter.convert(pixelFormatMJPEG, 0, jpeg, out), FrameConverter::Result::converted);
}
