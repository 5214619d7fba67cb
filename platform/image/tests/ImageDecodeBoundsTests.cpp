// Huge and hostile pictures: decoded within about four bytes an output
// pixel (plus the decoders' own rows), or refused.
#include <cstdio> // before jpeglib.h, which uses FILE

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/image/ImageDecoding.h"
#include "platform/image/ImageFile.h"
#include "platform/image/tests/TestImages.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its public interface; GCC ships
// no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                        void (*)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*);
#define LF_TRACKS_HEAP 1
#endif

namespace ti = lanternfly::testimages;
using lanternfly::platform::ImageFile;

namespace {

#ifdef LF_TRACKS_HEAP
// The heap's high-water mark over a stretch of code, from the sanitizer's
// allocation hooks.
std::atomic<bool> tracking{false};
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};
void onMalloc(const volatile void*, size_t size) {
  if (!tracking) return;
  const int64_t now = liveBytes += static_cast<int64_t>(size);
  int64_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}
void onFree(const volatile void* p) {
  if (tracking) liveBytes -= static_cast<int64_t>(__sanitizer_get_allocated_size(p));
}
#endif

// Bytes the heap grew by at most while `work` ran; -1 where not measurable.
int64_t peakHeapGrowth(const std::function<void()>& work) {
#ifdef LF_TRACKS_HEAP
  // Installed once: the runtime adds a hook pair on every call.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
  if (!installed) {
    work();
    return -1;
  }
  liveBytes = 0;
  peakBytes = 0;
  tracking = true;
  work();
  tracking = false;
  return peakBytes.load();
#else
  work();
  return -1;
#endif
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  return be32(static_cast<uint32_t>(data.size())) + body +
         be32(static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A complete grey PNG of zeros, compressed a row at a time (a few hundred
// kilobytes for a picture of gigabytes); interlaced, its rows come as the
// seven passes' reduced pictures.
std::string zeroPng(uint32_t width, uint32_t height, bool interlaced = false) {
  std::vector<uint32_t> rowWidths; // each stored row's pixels, in file order
  if (!interlaced) {
    rowWidths.assign(height, width);
  } else {
    for (int pass = 0; pass < 7; ++pass) {
      if (PNG_PASS_COLS(width, pass) == 0) continue;
      rowWidths.insert(rowWidths.end(), PNG_PASS_ROWS(height, pass), PNG_PASS_COLS(width, pass));
    }
  }
  z_stream z{};
  deflateInit(&z, 9);
  std::string row(width + 1, '\0'), out;
  std::string buffer(1 << 16, '\0');
  for (size_t y = 0; y <= rowWidths.size(); ++y) {
    const bool last = y == rowWidths.size();
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = last ? 0 : static_cast<uInt>(rowWidths[y] + 1);
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x00\x00\x00", 4) +
                           std::string(1, interlaced ? '\x01' : '\x00');
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", out) + chunk("IEND", "");
}

// A small real JPEG whose frame header is changed to claim `side` x `side`:
// its data end long before such a picture would.
std::string jpegClaiming(uint16_t side) {
  QImage grey(64, 64, QImage::Format_Grayscale8);
  grey.fill(90);
  std::string bytes = ti::qtBytes(grey, "jpeg", 90);
  const size_t sof = bytes.find("\xFF\xC0", 0, 2);
  if (sof == std::string::npos) return {};
  for (size_t at : {sof + 5, sof + 7}) {
    bytes[at] = static_cast<char>(side >> 8);
    bytes[at + 1] = static_cast<char>(side & 0xFF);
  }
  return bytes;
}

// `picture` as an Adam7-interlaced PNG, written by libpng.
std::string interlacedPng(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &bytes,
      [](png_structp p, png_bytep data, size_t length) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), length);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(rgb.width()), static_cast<png_uint_32>(rgb.height()), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows;
  for (int y = 0; y < rgb.height(); ++y) rows.push_back(const_cast<png_bytep>(rgb.constScanLine(y)));
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// A CMYK JPEG written by libjpeg, each row made by `row(y, cmyk)`; the ink
// values are stored inverted, as Adobe's files do (255 is no ink).
std::string cmykJpeg(int width, int height, const std::function<void(int, uint8_t*)>& row) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> line(static_cast<size_t>(width) * 4);
  while (info.next_scanline < info.image_height) {
    row(static_cast<int>(info.next_scanline), line.data());
    JSAMPROW rows[1] = {line.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

// Row `y` of the upright pattern as inverted CMYK: the cyan, magenta and
// yellow values carry red, green and blue, and the key plate has no ink.
void cmykPatternRow(int width, int height, int y, uint8_t* cmyk) {
  for (int x = 0; x < width; ++x) {
    const ti::Rgb& c = y < height / 2 ? (x < width / 2 ? ti::topLeft : ti::topRight)
                                      : (x < width / 2 ? ti::bottomLeft : ti::bottomRight);
    uint8_t* p = cmyk + 4 * static_cast<size_t>(x);
    p[0] = static_cast<uint8_t>(c.r);
    p[1] = static_cast<uint8_t>(c.g);
    p[2] = static_cast<uint8_t>(c.b);
    p[3] = 255;
  }
}


// Little-endian fields, and a 24-bit one as WebP's chunks write sizes.
std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le24(uint32_t v) { return le16(v & 0xFFFF) + static_cast<char>(v >> 16); }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
void putLe16(std::string& bytes, size_t at, unsigned v) { bytes.replace(at, 2, le16(v)); }
void putLe32(std::string& bytes, size_t at, uint32_t v) { bytes.replace(at, 4, le32(v)); }
std::string riffChunk(const std::string& type, const std::string& data) {
  return type + le32(static_cast<uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}

// An animated WebP on a `canvasWidth` x `canvasHeight` canvas whose one
// frame is `frame` (a still lossy WebP) at (`x`, `y`) (even offsets).
std::string animatedWebp(int canvasWidth, int canvasHeight, const QImage& frame, int x, int y) {
  const std::string still = ti::qtBytes(frame, "webp", 90);
  const size_t vp8 = still.find("VP8 ");
  if (vp8 == std::string::npos) return {};
  const uint32_t size = static_cast<uint8_t>(still[vp8 + 4]) | static_cast<uint8_t>(still[vp8 + 5]) << 8 |
                        static_cast<uint8_t>(still[vp8 + 6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(still[vp8 + 7])) << 24;
  const std::string frameData = riffChunk("VP8 ", still.substr(vp8 + 8, size));
  const std::string vp8x = std::string("\x02\0\0\0", 4) + le24(static_cast<uint32_t>(canvasWidth - 1)) +
                           le24(static_cast<uint32_t>(canvasHeight - 1));
  const std::string anmf = le24(static_cast<uint32_t>(x / 2)) + le24(static_cast<uint32_t>(y / 2)) +
                           le24(static_cast<uint32_t>(frame.width() - 1)) + le24(static_cast<uint32_t>(frame.height() - 1)) +
                           le24(100) + std::string(1, '\x02') + frameData; // no blending
  const std::string body = "WEBP" + riffChunk("VP8X", vp8x) + riffChunk("ANIM", std::string(6, '\0')) + riffChunk("ANMF", anmf);
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// An uncompressed 32-bit TGA (a texture) of one grey, with the version-2
// footer Qt's reader asks for; `declared` x `declared` in its header when
// given, whatever the pixels that follow.
std::string greyTga(int width, int height, int declared = 0) {
  std::string tga(18, '\0');
  tga[2] = 2;
  putLe16(tga, 12, static_cast<unsigned>(declared ? declared : width));
  putLe16(tga, 14, static_cast<unsigned>(declared ? declared : height));
  tga[16] = 32;
  tga[17] = 0x28; // eight alpha bits, top row first
  tga += std::string(static_cast<size_t>(width) * height * 4, '\x60');
  return tga + std::string(8, '\0') + "TRUEVISION-XFILE." + '\0';
}

// A run-length encoded 32-bit TGA, 256 x 1, with the footer: a run of 128
// red pixels, then a raw packet of 128 blue ones of which only `rawPixels`
// are in the file.
std::string runLengthTga(int rawPixels) {
  std::string tga(18, '\0');
  tga[2] = 10;
  putLe16(tga, 12, 256);
  putLe16(tga, 14, 1);
  tga[16] = 32;
  tga[17] = 0x28;
  tga += std::string("\xFF\x00\x00\xFF\xFF", 5); // 0x80 | 127: one pixel 128 times
  tga += '\x7F';                                 // 127: 128 pixels follow
  for (int i = 0; i < rawPixels; ++i) {
    tga += std::string("\xFF\x00\x00\xFF", 4);
  }
  return tga + std::string(8, '\0') + "TRUEVISION-XFILE." + '\0';
}
} // namespace

// Interlaced PNG, CMYK JPEG and WebP (lossy and lossless) take the scaled
// path too: the picture is right, whether it shrinks (scaled while
// decoding) or not, and matches what Qt's own reader shows.
TEST(ImageDecodeBounds, PicturesScaledWhileDecodingShowTheirPictureAtEverySize) {
  const std::string png = interlacedPng(ti::uprightPattern(400, 300));
  const std::string jpeg = cmykJpeg(400, 300, [](int y, uint8_t* row) { cmykPatternRow(400, 300, y, row); });
  const std::string lossy = ti::qtBytes(ti::uprightPattern(400, 300), "webp", 90);
  const std::string lossless = ti::qtBytes(ti::uprightPattern(400, 300), "webp", 100);
  for (const std::string* bytes : {&png, &jpeg, &lossy, &lossless}) {
    ImageFile::Opened opened = ImageFile::fromBytes(*bytes);
    ASSERT_TRUE(opened.file) << opened.error;
    QImage byQt;
    ASSERT_TRUE(byQt.loadFromData(QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()))));
    for (int maxSide : {400, 300, 150, 40}) {
      SCOPED_TRACE(opened.file->header().format + " to " + std::to_string(maxSide));
      ImageFile::Decoded decoded = opened.file->decode(maxSide);
      ASSERT_TRUE(decoded.image) << decoded.error;
      EXPECT_EQ(std::max(decoded.image->width, decoded.image->height), maxSide);
      EXPECT_TRUE(ti::showsUprightPattern(*decoded.image));
      const QImage reference = byQt.scaled(decoded.image->width, decoded.image->height);
      const int x = decoded.image->width / 4, y = 3 * decoded.image->height / 4;
      const QColor expected = reference.pixelColor(x, y);
      EXPECT_TRUE(ti::near(ti::pixelOf(*decoded.image, x, y), {expected.red(), expected.green(), expected.blue()}, 8));
    }
  }
}

TEST(ImageDecodeBounds, HugePicturesDecodeScaledWithinTheirOutputsMemory) {
  struct Case {
    const char* name;
    std::string bytes;
    int maxSide;
    int width, height; // expected output
  } cases[] = {
      {"PNG 13000 x 13000 to a thumbnail", zeroPng(13000, 13000), 48, 48, 48},
      {"PNG 13000 x 13000 to a slide", zeroPng(13000, 13000), 2048, 2048, 2048},
      {"PNG 65535 x 2700", zeroPng(65535, 2700), 4096, 4096, 169},
      {"interlaced PNG 13000 x 13000 to a slide", zeroPng(13000, 13000, true), 2048, 2048, 2048},
      {"WebP 4096 x 4096 to 512", ti::qtBytes(ti::uprightPattern(4096, 4096), "webp", 50), 512, 512, 512},
      {"CMYK JPEG 6000 x 6000 to a slide", cmykJpeg(6000, 6000, [](int, uint8_t* row) { std::memset(row, 0, 6000 * 4); }),
       2048, 2048, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile::Decoded decoded;
    const int64_t grown = peakHeapGrowth([&] {
      ImageFile::Opened opened = ImageFile::fromBytes(c.bytes);
      ASSERT_TRUE(opened.file) << opened.error;
      decoded = opened.file->decode(c.maxSide);
    });
    ASSERT_TRUE(decoded.image) << decoded.error;
    EXPECT_EQ(decoded.image->width, c.width);
    EXPECT_EQ(decoded.image->height, c.height);
    if (std::string(c.name).find("WebP") == std::string::npos) {
      EXPECT_EQ(ti::pixelOf(*decoded.image, c.width / 2, c.height / 2).r, 0);
    } else {
      EXPECT_TRUE(ti::showsUprightPattern(*decoded.image));
    }
    if (grown >= 0) {
      // The output plus the readers' own buffers (rows, sums, inflate
      // state), where decoding the whole picture first took 0.7 GB.
      const int64_t bound = int64_t{4} * c.width * c.height + (int64_t{8} << 20);
      EXPECT_LE(grown, bound);
    }
  }
}

// Qt decodes GIF, TIFF, BMP and TGA whole before it scales: a header that
// claims a huge picture is refused before anything that size is allocated,
// while a picture whose whole decode stays within the allowance still
// shrinks to a thumbnail.
TEST(ImageDecodeBounds, PicturesDecodedWholeAreRefusedWhenTheyWouldOutgrowTheirOutput) {
  std::string gif = ti::gifFrames(2, 2, {ti::topLeft});
  putLe16(gif, 6, 13000); // the logical screen
  putLe16(gif, 8, 13000);
  std::string tiff = ti::tiffPages(2, 2, {ti::topLeft});
  putLe16(tiff, 18, 13000); // image width and length entries
  putLe16(tiff, 30, 13000);
  std::string bmp = ti::qtBytes(ti::uprightPattern(40, 30), "bmp");
  putLe32(bmp, 18, 13000);
  putLe32(bmp, 22, 13000);
  struct Case {
    const char* name;
    std::string bytes;
    bool texture;
    const char* error;
  } cases[] = {
      {"GIF", gif, false, "too large to shrink"},
      {"TIFF", tiff, false, "too large to shrink"},
      {"BMP", bmp, false, "too large to shrink"},
      {"TGA", greyTga(2, 2, 13000), true, "not an image of a known format"}, // Qt's reader refuses its size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile::Decoded decoded;
    std::string error;
    const int64_t grown = peakHeapGrowth([&] {
      ImageFile::Opened opened = c.texture ? ImageFile::fromTextureBytes(c.bytes) : ImageFile::fromBytes(c.bytes);
      if (!opened.file) {
        error = opened.error;
        return;
      }
      EXPECT_EQ(opened.file->header().width, 13000);
      decoded = opened.file->decode(8192);
      error = decoded.error;
    });
    EXPECT_FALSE(decoded.image);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    if (grown >= 0) {
      EXPECT_LE(grown, int64_t{16} << 20); // Qt's decode would have taken 676 MB
    }
  }
  // 2000 x 2000 (16 MB whole) to a 64-pixel thumbnail: within the allowance.
  ImageFile::Opened large = ImageFile::fromTextureBytes(greyTga(2000, 2000));
  ASSERT_TRUE(large.file) << large.error;
  ImageFile::Decoded thumbnail;
  const int64_t grown = peakHeapGrowth([&] { thumbnail = large.file->decode(64); });
  ASSERT_TRUE(thumbnail.image) << thumbnail.error;
  EXPECT_EQ(thumbnail.image->width, 64);
  EXPECT_TRUE(ti::near(ti::pixelOf(*thumbnail.image, 32, 32), {0x60, 0x60, 0x60}, 2));
  if (grown >= 0) {
    EXPECT_LE(grown, int64_t{4} * 2000 * 2000 * 2 + (int64_t{8} << 20));
  }
}

// A run-length BMP of many pixels in few bytes, shrunk as its rows are
// converted: the whole picture as Qt decodes it (a byte a pixel here) and
// the output, never a 32-bit copy of the whole picture besides.
TEST(ImageDecodeBounds, ARunLengthBmpShrinksWithoutAWhole32BitCopy) {
  constexpr int side = 4000;
  std::string runs;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; x += 250) {
      runs += static_cast<char>(250);
      runs += static_cast<char>(y % 3 == 0 ? 1 : 0);
    }
    runs += std::string("\0\0", 2);
  }
  runs += std::string("\0\1", 2);
  const std::string dib = le32(40) + le32(side) + le32(side) + le16(1) + le16(8) + le32(1) +
                          le32(static_cast<uint32_t>(runs.size())) + le32(2835) + le32(2835) + le32(2) + le32(0);
  const std::string palette("\x00\x00\xFF\x00\xFF\xFF\xFF\x00", 8);
  const uint32_t offset = static_cast<uint32_t>(14 + dib.size() + palette.size());
  const std::string bmp = "BM" + le32(offset + static_cast<uint32_t>(runs.size())) + le32(0) + le32(offset) + dib +
                          palette + runs;
  ImageFile::Opened opened = ImageFile::fromBytes(bmp);
  ASSERT_TRUE(opened.file) << opened.error;
  ImageFile::Decoded decoded;
  const int64_t grown = peakHeapGrowth([&] { decoded = opened.file->decode(1000); });
  ASSERT_TRUE(decoded.image) << decoded.error;
  ASSERT_EQ(decoded.image->width, 1000);
  // A third of the rows white (index 1), the rest red: each output pixel mixes four rows.
  const ti::Rgb mixed = ti::pixelOf(*decoded.image, 500, 500);
  EXPECT_EQ(mixed.r, 255);
  EXPECT_TRUE(mixed.g > 40 && mixed.g < 150) << mixed.g;
  if (grown >= 0) {
    EXPECT_LE(grown, int64_t{side} * side + int64_t{4} * 1000 * 1000 + (int64_t{8} << 20));
  }
}

// Each bound holds at its limit and refuses one past it: a picture decoded
// whole (its pixels, and its size beside its output's), a BMP's stored rows
// and an animation's frame within its canvas.
TEST(ImageDecodeBounds, BoundsHoldAtTheirLimitAndRefuseOnePast) {
  using lanternfly::platform::imagedecoding::mayDecodeWhole;
  using lanternfly::platform::imagedecoding::wholeDecodeMaxPixels;
  const int64_t slide = int64_t{8192} * 8192, allowance = lanternfly::platform::imagedecoding::wholeDecodeAllowanceBytes / 4;
  EXPECT_TRUE(mayDecodeWhole(wholeDecodeMaxPixels, slide));
  EXPECT_FALSE(mayDecodeWhole(wholeDecodeMaxPixels + 1, slide));
  EXPECT_TRUE(mayDecodeWhole(64 * 64 + allowance, 64 * 64));
  EXPECT_FALSE(mayDecodeWhole(64 * 64 + allowance + 1, 64 * 64));

  const std::string bmp = ti::qtBytes(ti::uprightPattern(40, 30), "bmp");
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
  } cases[] = {
      {"BMP with every row", bmp, true},
      {"BMP a byte short of its last row", bmp.substr(0, bmp.size() - 1), false},
      {"frame touching the canvas's far edges", animatedWebp(800, 600, ti::uprightPattern(400, 300), 400, 300), true},
      {"frame a pixel past the canvas", animatedWebp(799, 600, ti::uprightPattern(400, 300), 400, 300), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile::Opened opened = ImageFile::fromBytes(c.bytes);
    const bool decodes = opened.file && opened.file->decode(256).image != nullptr;
    EXPECT_EQ(decodes, c.decodes) << (opened.file ? opened.file->decode(256).error : opened.error);
  }
}

// An animation's first frame, decoded scaled by libwebp into its place on
// the canvas: a frame that fills the canvas shows as Qt shows it, a smaller
// one sits where its offset puts it on a transparent canvas, and a huge
// canvas costs no more than the output.
TEST(ImageDecodeBounds, AnAnimatedWebpShowsItsFirstFrameScaledWhileDecoding) {
  const std::string whole = animatedWebp(400, 300, ti::uprightPattern(400, 300), 0, 0);
  ASSERT_FALSE(whole.empty());
  ImageFile::Opened opened = ImageFile::fromBytes(whole);
  ASSERT_TRUE(opened.file) << opened.error;
  QImage byQt;
  ASSERT_TRUE(byQt.loadFromData(QByteArray::fromRawData(whole.data(), static_cast<qsizetype>(whole.size()))));
  for (int maxSide : {400, 100}) {
    SCOPED_TRACE(maxSide);
    ImageFile::Decoded decoded = opened.file->decode(maxSide);
    ASSERT_TRUE(decoded.image) << decoded.error;
    EXPECT_EQ(decoded.image->width, maxSide);
    EXPECT_TRUE(ti::showsUprightPattern(*decoded.image));
    const QImage reference = byQt.scaled(decoded.image->width, decoded.image->height);
    const QColor expected = reference.pixelColor(decoded.image->width / 4, decoded.image->height / 4);
    EXPECT_TRUE(ti::near(ti::pixelOf(*decoded.image, decoded.image->width / 4, decoded.image->height / 4),
                         {expected.red(), expected.green(), expected.blue()}, 8));
  }

  // An 800 x 600 canvas with the 400 x 300 frame at (200, 150), to 400 x 300.
  ImageFile::Opened placed = ImageFile::fromBytes(animatedWebp(800, 600, ti::uprightPattern(400, 300), 200, 150));
  ASSERT_TRUE(placed.file) << placed.error;
  ImageFile::Decoded small = placed.file->decode(400);
  ASSERT_TRUE(small.image) << small.error;
  ASSERT_EQ(small.image->width, 400);
  EXPECT_EQ(small.image->pixel(20, 20)[3], 0);   // outside the frame
  EXPECT_EQ(small.image->pixel(380, 280)[3], 0);
  EXPECT_TRUE(ti::near(ti::pixelOf(*small.image, 150, 110), ti::topLeft));
  EXPECT_TRUE(ti::near(ti::pixelOf(*small.image, 250, 190), ti::bottomRight));

  // A 12000 x 12000 canvas (576 MB decoded whole) to a 512 thumbnail.
  ImageFile::Opened huge = ImageFile::fromBytes(animatedWebp(12000, 12000, ti::uprightPattern(400, 300), 0, 0));
  ASSERT_TRUE(huge.file) << huge.error;
  ImageFile::Decoded thumbnail;
  const int64_t grown = peakHeapGrowth([&] { thumbnail = huge.file->decode(512); });
  ASSERT_TRUE(thumbnail.image) << thumbnail.error;
  EXPECT_EQ(thumbnail.image->width, 512);
  if (grown >= 0) {
    EXPECT_LE(grown, int64_t{4} * 512 * 512 + (int64_t{8} << 20));
  }
}

TEST(ImageDecodeBounds, ATruncatedPictureIsRefusedNotFilled) {
  const std::string jpeg = jpegClaiming(13000);
  ASSERT_FALSE(jpeg.empty());
  auto half = [](std::string bytes) {
    bytes.resize(bytes.size() / 2);
    return bytes;
  };
  const std::string png = half(zeroPng(3000, 3000));
  // The formats Qt fills where data are missing.
  const std::string bmp = half(ti::qtBytes(ti::uprightPattern(600, 400), "bmp"));
  const std::string gif = half(ti::gifFrames(300, 200, {ti::topLeft}));
  std::string tga = greyTga(300, 200);
  tga.erase(18 + 300 * 100 * 4, 300 * 100 * 4); // the bottom half of the pixels, the footer kept
  const std::string webp = half(animatedWebp(400, 300, ti::uprightPattern(400, 300), 0, 0));
  // A run-length encoded 4 x 2 BMP (a run, a move, a literal run, row ends,
  // end of picture) decodes whole; cut before its last row it is refused.
  const std::string runs("\x02\x01\x00\x02\x02\x00\x00\x00\x00\x04\x01\x00\x01\x00\x00\x00\x00\x01", 18);
  auto rleBmp = [](const std::string& pixels) {
    const std::string dib = le32(40) + le32(4) + le32(2) + le16(1) + le16(8) + le32(1) +
                            le32(static_cast<uint32_t>(pixels.size())) + le32(2835) + le32(2835) + le32(2) + le32(0);
    const std::string palette("\x00\x00\xFF\x00\xFF\xFF\xFF\x00", 8);
    const uint32_t offset = static_cast<uint32_t>(14 + dib.size() + palette.size());
    return "BM" + le32(offset + static_cast<uint32_t>(pixels.size())) + le32(0) + le32(offset) + dib + palette + pixels;
  };
  ImageFile::Opened whole = ImageFile::fromBytes(rleBmp(runs));
  ASSERT_TRUE(whole.file) << whole.error;
  ImageFile::Decoded runDecoded = whole.file->decode(8192);
  ASSERT_TRUE(runDecoded.image) << runDecoded.error;
  EXPECT_TRUE(ti::near(ti::pixelOf(*runDecoded.image, 0, 1), {255, 255, 255}, 0)); // the bottom row, stored first
  EXPECT_TRUE(ti::near(ti::pixelOf(*runDecoded.image, 1, 0), {255, 0, 0}, 0));
  const std::string rle = rleBmp(runs.substr(0, 8));
  for (const std::string* bytes : std::initializer_list<const std::string*>{&jpeg, &png, &bmp, &rle, &gif, &tga, &webp}) {
    ImageFile::Opened opened = bytes == &tga ? ImageFile::fromTextureBytes(*bytes) : ImageFile::fromBytes(*bytes);
    if (!opened.file && bytes == &webp) {
      continue; // refused at its header already
    }
    ASSERT_TRUE(opened.file) << opened.error;
    ImageFile::Decoded decoded;
    const int64_t grown = peakHeapGrowth([&] { decoded = opened.file->decode(8192); });
    EXPECT_FALSE(decoded.image);
    EXPECT_NE(decoded.error.find("truncated"), std::string::npos) << decoded.error;
    if (grown >= 0) {
      // At most the 8192 x 8192 output; none for a JPEG whose first row
      // has no data.
      EXPECT_LE(grown, bytes == &jpeg ? int64_t{16} << 20 : int64_t{300} << 20);
    }
  }
}

// Qt's TGA reader takes no run-length files today; should one come that
// does, their packets are walked first like a BMP's runs: a packet whose
// pixels run past the file's end (further than the footer reaches) means
// the picture is cut short.
TEST(ImageDecodeBounds, ARunLengthTgaWhosePacketsRunPastTheEndIsTruncated) {
  using lanternfly::platform::imagedecoding::missingData;
  const std::string whole = runLengthTga(128);
  std::string headerOnly = whole.substr(0, 18 + 5);
  struct Case {
    const char* what;
    std::string bytes;
    bool truncated;
  } cases[] = {
      {"every packet in the file", whole, false},
      {"the last packet's pixels cut short", runLengthTga(100), true},
      {"the last packet's pixels all gone", runLengthTga(0), true},
      {"the file ends after the first packet", headerOnly, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(missingData(c.bytes, "tga").find("truncated") != std::string::npos, c.truncated) << c.what;
  }
}

// A WebP whose data end early is refused, never shown with made-up blocks:
// Qt's reader refuses it at its header when the chunk sizes disagree with
// the file, and libwebp when the picture's data run out.
TEST(ImageDecodeBounds, ATruncatedWebpIsRefused) {
  std::string webp = ti::qtBytes(ti::uprightPattern(1000, 1000), "webp", 90);
  webp.resize(webp.size() / 2);
  ImageFile::Opened opened = ImageFile::fromBytes(webp);
  if (!opened.file) {
    SUCCEED() << "refused at its header: " << opened.error;
    return;
  }
  ImageFile::Decoded decoded = opened.file->decode(8192);
  EXPECT_FALSE(decoded.image);
  EXPECT_NE(decoded.error.find("truncated"), std::string::npos) << decoded.error;
}

TEST(ImageDecodeBounds, AHeicWhoseGridHidesAHugeCanvasIsRefusedBeforeDecoding) {
  const std::filesystem::path path = std::filesystem::path(LF_FIXTURES_DIR) / "images" / "heif-hidden-huge.heic";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "fixture absent: " << path;
  // As found: the grid's description lies past the end of its data box, in
  // bytes that give a canvas of 27759 x 25345 while every 'ispe' says less.
  const std::string found = ti::readBytes(path);
  // The same canvas, described inside the data box.
  std::string inside = found;
  const size_t idat = inside.find("idat");
  const size_t iloc = inside.find("iloc");
  ASSERT_TRUE(idat != std::string::npos && iloc != std::string::npos);
  inside.replace(idat + 4, 8, std::string("\x00\x00\x00\x00\x6c\x6f\x63\x01", 8));
  const size_t extentOffset = iloc + 4 + 8 + 20 + 12; // item 2's extent offset (version 1, 4-byte fields)
  ASSERT_EQ(inside.substr(extentOffset, 8), std::string("\x00\x00\x00\x07\x00\x00\x00\x08", 8));
  inside.replace(extentOffset, 4, std::string(4, '\0'));
  struct Case {
    const char* name;
    const std::string& bytes;
    const char* error;
  } cases[] = {
      {"grid described past its data", found, "damaged HEIF layout"},
      {"grid canvas beyond the pixel limit", inside, "too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile::Opened opened;
    const int64_t grown = peakHeapGrowth([&] { opened = ImageFile::fromBytes(c.bytes); });
    EXPECT_FALSE(opened.file);
    EXPECT_NE(opened.error.find(c.error), std::string::npos) << opened.error;
    if (grown >= 0) {
      EXPECT_LE(grown, int64_t{16} << 20);
    }
  }
}
