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

TEST(ImageDecodeBounds, ATruncatedPictureIsRefusedNotFilled) {
  const std::string jpeg = jpegClaiming(13000);
  ASSERT_FALSE(jpeg.empty());
  std::string png = zeroPng(3000, 3000);
  png.resize(png.size() / 2);
  for (const std::string* bytes : {&jpeg, static_cast<const std::string*>(&png)}) {
    ImageFile::Opened opened = ImageFile::fromBytes(*bytes);
    ASSERT_TRUE(opened.file) << opened.error;
    ImageFile::Decoded decoded;
    const int64_t grown = peakHeapGrowth([&] { decoded = opened.file->decode(8192); });
    EXPECT_FALSE(decoded.image);
    EXPECT_NE(decoded.error.find("truncated"), std::string::npos) << decoded.error;
    if (grown >= 0) {
      EXPECT_LE(grown, int64_t{300} << 20); // at most the 8192 x 8192 output
    }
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
