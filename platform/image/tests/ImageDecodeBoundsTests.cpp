// Huge and hostile pictures: decoded within about four bytes an output
// pixel (plus the decoders' own rows), or refused.
#include <zlib.h>

#include <gtest/gtest.h>

#include <atomic>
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
// kilobytes for a picture of gigabytes).
std::string zeroPng(uint32_t width, uint32_t height) {
  z_stream z{};
  deflateInit(&z, 9);
  std::string row(width + 1, '\0'), out;
  std::string buffer(1 << 16, '\0');
  for (uint32_t y = 0; y <= height; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, y < height ? Z_NO_FLUSH : Z_FINISH);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x00", 5);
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

} // namespace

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
    EXPECT_EQ(ti::pixelOf(*decoded.image, c.width / 2, c.height / 2).r, 0);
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
