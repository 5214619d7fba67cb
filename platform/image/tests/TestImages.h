#pragma once
// Image files that tests write themselves: a four-colour pattern in every
// slide format through Qt's writers, JPEGs with an EXIF orientation segment,
// HEIC through libheif's encoder (with rotation boxes), and hand-made files
// for what no writer makes (multi-frame GIF and TIFF, a PNG header that
// declares a huge picture).

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QTransform>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "platform/ImageRef.h"

namespace lanternfly::testimages {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The quadrant colours of the upright pattern: top left, top right, bottom
// left, bottom right.
inline constexpr Rgb topLeft{220, 30, 30};
inline constexpr Rgb topRight{30, 200, 40};
inline constexpr Rgb bottomLeft{30, 40, 220};
inline constexpr Rgb bottomRight{240, 240, 240};

inline QImage uprightPattern(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb& c = y < height / 2 ? (x < width / 2 ? topLeft : topRight) : (x < width / 2 ? bottomLeft : bottomRight);
      image.setPixel(x, y, qRgb(c.r, c.g, c.b));
    }
  }
  return image;
}

// The pixels a file must store so that showing them with EXIF `orientation`
// (1, 3, 6 or 8) gives `upright`.
inline QImage storedFor(const QImage& upright, int orientation) {
  int degrees = 0;
  switch (orientation) {
  case 3: degrees = 180; break;
  case 6: degrees = -90; break; // shown turned 90 degrees clockwise
  case 8: degrees = 90; break;  // shown turned 90 degrees anticlockwise
  default: break;
  }
  return degrees == 0 ? upright : upright.transformed(QTransform().rotate(degrees));
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

inline std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file Qt writes for `image` in `format` ("png", "jpeg", "bmp", "tiff", "webp").
inline std::string qtBytes(const QImage& image, const char* format, int quality = 95) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  if (!writer.write(image)) {
    throw std::runtime_error(std::string("Qt cannot write ") + format + ": " + writer.errorString().toStdString());
  }
  return bytes.toStdString();
}

// A JPEG whose EXIF segment (APP1, right after the start marker) records
// `orientation`.
inline std::string jpegWithOrientation(const QImage& stored, int orientation) {
  std::string jpeg = qtBytes(stored, "jpeg");
  // Big-endian TIFF header, one IFD entry: 0x0112 (orientation), SHORT, 1.
  std::string app1("\xFF\xE1\x00\x22"
                   "Exif\0\0"
                   "MM\x00\x2A\x00\x00\x00\x08"
                   "\x00\x01"
                   "\x01\x12\x00\x03\x00\x00\x00\x01",
                   28);
  app1 += std::string{'\0', static_cast<char>(orientation), '\0', '\0'};
  app1 += std::string(4, '\0'); // no next IFD
  return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

// A HEIC file of `stored` whose rotation boxes record `orientation`. Empty
// when libheif has no HEVC encoder here, with the reason in `why`.
inline std::string heicBytes(const QImage& stored, int orientation, std::string& why) {
  if (!heif_have_encoder_for_format(heif_compression_HEVC)) {
    why = "libheif has no HEVC encoder built in";
    return {};
  }
  std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &encoder).code != heif_error_Ok) {
    why = "libheif's HEVC encoder cannot be started";
    return {};
  }
  heif_encoder_set_lossy_quality(encoder, 90);
  const QImage rgb = stored.convertToFormat(QImage::Format_RGB888);
  heif_image* image = nullptr;
  heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < rgb.height(); ++y) {
    std::copy_n(rgb.constScanLine(y), rgb.width() * 3, plane + static_cast<size_t>(stride) * y);
  }
  heif_encoding_options* options = heif_encoding_options_alloc();
  options->image_orientation = static_cast<heif_orientation>(orientation);
  heif_error status = heif_context_encode_image(context.get(), image, encoder, options, nullptr);
  heif_encoding_options_free(options);
  heif_image_release(image);
  heif_encoder_release(encoder);
  if (status.code != heif_error_Ok) {
    why = std::string("libheif cannot encode: ") + status.message;
    return {};
  }
  std::string bytes;
  heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* out) {
                       static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
                       return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                     }};
  heif_context_write(context.get(), &writer, &bytes);
  return bytes;
}

namespace detail {
inline uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}
inline std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
inline std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string pngChunk(const std::string& type, const std::string& data) {
  return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}
} // namespace detail

// A PNG whose header declares a `width` x `height` grey picture, followed by
// a few bytes of image data: decoding it for real would need the whole size.
inline std::string pngDeclaring(uint32_t width, uint32_t height) {
  std::string ihdr = detail::be32(width) + detail::be32(height) + std::string("\x08\x00\x00\x00\x00", 5);
  std::string idat("\x78\x01\x01\x01\x00\xFE\xFF\x00\x00\x01\x00\x01", 12); // zlib: one stored zero byte
  return std::string("\x89PNG\r\n\x1A\n", 8) + detail::pngChunk("IHDR", ihdr) + detail::pngChunk("IDAT", idat) +
         detail::pngChunk("IEND", "");
}

// A GIF of the given frames (each of one solid palette colour), written
// without compression: every pixel code follows a clear code often enough
// that codes stay three bits wide.
inline std::string gifFrames(int width, int height, const std::vector<Rgb>& frameColours) {
  std::string gif = "GIF89a" + detail::le16(width) + detail::le16(height);
  gif += std::string("\xF1\x00\x00", 3); // global table of 4 colours
  for (size_t i = 0; i < 4; ++i) {
    Rgb c = i < frameColours.size() ? frameColours[i] : Rgb{};
    gif += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
  }
  for (size_t frame = 0; frame < frameColours.size() && frame < 4; ++frame) {
    gif += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8); // graphic control: 0.1 s
    gif += "\x2C" + detail::le16(0) + detail::le16(0) + detail::le16(width) + detail::le16(height) + '\0';
    gif += '\x02'; // minimum code size
    std::vector<int> codes;
    for (int p = 0; p < width * height; ++p) {
      if (p % 2 == 0) {
        codes.push_back(4); // clear
      }
      codes.push_back(static_cast<int>(frame));
    }
    codes.push_back(5); // end of information
    std::string data;
    uint32_t acc = 0;
    int bits = 0;
    for (int code : codes) {
      acc |= static_cast<uint32_t>(code) << bits;
      bits += 3;
      while (bits >= 8) {
        data += static_cast<char>(acc & 0xFF);
        acc >>= 8;
        bits -= 8;
      }
    }
    if (bits > 0) {
      data += static_cast<char>(acc & 0xFF);
    }
    for (size_t at = 0; at < data.size(); at += 255) {
      std::string block = data.substr(at, 255);
      gif += static_cast<char>(block.size()) + block;
    }
    gif += '\0';
  }
  gif += '\x3B';
  return gif;
}

// An uncompressed RGB TIFF with one page per colour.
inline std::string tiffPages(int width, int height, const std::vector<Rgb>& pageColours) {
  std::string tiff = "II" + detail::le16(42) + detail::le32(8);
  const uint32_t stripBytes = static_cast<uint32_t>(width * height * 3);
  constexpr int entries = 10;
  const uint32_t ifdBytes = 2 + entries * 12 + 4;
  for (size_t page = 0; page < pageColours.size(); ++page) {
    const uint32_t ifdAt = static_cast<uint32_t>(tiff.size());
    const uint32_t bitsAt = ifdAt + ifdBytes;
    const uint32_t stripAt = bitsAt + 6;
    const uint32_t nextAt = page + 1 < pageColours.size() ? stripAt + stripBytes : 0;
    auto entry = [](unsigned tag, unsigned type, uint32_t count, uint32_t value) {
      std::string e = detail::le16(tag) + detail::le16(type) + detail::le32(count);
      return e + (type == 3 && count == 1 ? detail::le16(value) + detail::le16(0) : detail::le32(value));
    };
    tiff += detail::le16(entries);
    tiff += entry(256, 3, 1, static_cast<uint32_t>(width));
    tiff += entry(257, 3, 1, static_cast<uint32_t>(height));
    tiff += entry(258, 3, 3, bitsAt);
    tiff += entry(259, 3, 1, 1);  // no compression
    tiff += entry(262, 3, 1, 2);  // RGB
    tiff += entry(273, 4, 1, stripAt);
    tiff += entry(277, 3, 1, 3);
    tiff += entry(278, 3, 1, static_cast<uint32_t>(height));
    tiff += entry(279, 4, 1, stripBytes);
    tiff += entry(284, 3, 1, 1);
    tiff += detail::le32(nextAt);
    tiff += detail::le16(8) + detail::le16(8) + detail::le16(8);
    const Rgb c = pageColours[page];
    for (int p = 0; p < width * height; ++p) {
      tiff += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
    }
  }
  return tiff;
}

// The colour of an image's pixel, for comparisons with a tolerance.
inline Rgb pixelOf(const platform::Image& image, int x, int y) {
  const uint8_t* p = image.pixel(x, y);
  return {p[2], p[1], p[0]};
}

inline bool near(Rgb a, Rgb b, int tolerance = 40) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// True when `image` shows the upright pattern (sampled at each quadrant's
// centre).
inline bool showsUprightPattern(const platform::Image& image) {
  const int w = image.width, h = image.height;
  return near(pixelOf(image, w / 4, h / 4), topLeft) && near(pixelOf(image, 3 * w / 4, h / 4), topRight) &&
         near(pixelOf(image, w / 4, 3 * h / 4), bottomLeft) && near(pixelOf(image, 3 * w / 4, 3 * h / 4), bottomRight);
}

} // namespace lanternfly::testimages
