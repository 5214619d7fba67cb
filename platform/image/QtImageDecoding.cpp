#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QTransform>

#include <webp/decode.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "platform/image/ImageDecoding.h"
#include "platform/image/RowDownscaler.h"

namespace lanternfly::platform::imagedecoding {

static_assert(std::endian::native == std::endian::little, "QImage ARGB32 is BGRA in memory only on little-endian machines");

namespace {

// Qt can read more formats than these (SVG, ICO, TGA, ...); a slide is only
// ever one of these, so nothing else reaches a decoder.
bool isSlideFormat(const QByteArray& format) {
  for (const char* allowed : {"png", "jpeg", "jpg", "gif", "tiff", "tif", "bmp", "webp"}) {
    if (format == allowed) {
      return true;
    }
  }
  return false;
}

std::string normalisedFormat(const QByteArray& format) {
  if (format == "jpg") {
    return "jpeg";
  }
  if (format == "tif") {
    return "tiff";
  }
  return format.toStdString();
}

// A reader over `bytes` (not copied) that applies the file's orientation and
// refuses to allocate more than one accepted picture needs.
struct MemoryReader {
  MemoryReader(const std::string& bytes, bool allowTga)
      : data(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))), buffer(&data) {
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
    reader.setAutoTransform(true);
    reader.setAllocationLimit(allocationLimitMegabytes);
    // TGA has no signature: the content probe takes the common uncompressed
    // true-colour header (00 00 02 00) for a cursor file. Where TGA is
    // accepted and no slide format claims the bytes, only the TGA reader is
    // asked (a reader keeps the handler of its first probe, so the choice is
    // made on a second one).
    if (allowTga) {
      QBuffer probeBuffer(&data);
      probeBuffer.open(QIODevice::ReadOnly);
      QImageReader probe(&probeBuffer);
      if (!(probe.canRead() && isSlideFormat(probe.format()))) reader.setFormat("tga");
    }
  }
  QByteArray data;
  QBuffer buffer;
  QImageReader reader;
};

// Turns a picture decoded in stored orientation upright, as the reader's
// automatic transform would have.
ImageFile::Decoded upright(ImageFile::Decoded decoded, QImageIOHandler::Transformations orientation) {
  if (!decoded.image || orientation == QImageIOHandler::TransformationNone) {
    return decoded;
  }
  const Image& stored = *decoded.image;
  QImage picture(stored.bgra.data(), stored.width, stored.height, static_cast<qsizetype>(stored.stride),
                 QImage::Format_ARGB32);
  QImage turned;
  if (orientation == QImageIOHandler::TransformationRotate270) {
    turned = picture.transformed(QTransform().rotate(270));
  } else {
    turned = picture.mirrored(orientation & QImageIOHandler::TransformationMirror,
                              orientation & QImageIOHandler::TransformationFlip);
    if (orientation & QImageIOHandler::TransformationRotate90) {
      turned = turned.transformed(QTransform().rotate(90));
    }
  }
  return toImage(std::move(turned), std::max(turned.width(), turned.height()));
}

// The stored size. Qt's GIF and WebP readers answer it (and the
// orientation) by decoding the first frame into a canvas of the full size,
// which a header claiming a huge canvas turns into gigabytes; those two are
// read from the header instead (the logical screen, the WebP canvas).
QSize storedSize(const std::string& bytes, QImageReader& reader) {
  const QByteArray format = reader.format();
  if (format == "gif") {
    if (bytes.size() < 10) {
      return {};
    }
    auto u16 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8; };
    return QSize(u16(6), u16(8));
  }
  if (format == "webp") {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &features) != VP8_STATUS_OK) {
      return {};
    }
    return QSize(features.width, features.height);
  }
  return reader.size();
}

QImageIOHandler::Transformations storedOrientation(QImageReader& reader) {
  const QByteArray format = reader.format();
  return format == "gif" || format == "webp" ? QImageIOHandler::TransformationNone : reader.transformation();
}

std::string readerError(const QImageReader& reader, const char* fallback) {
  std::string text = reader.errorString().toStdString();
  return text.empty() || text == "Unknown error" ? fallback : text;
}

} // namespace

std::optional<ImageFile::Header> qtHeader(const std::string& bytes, std::string& error, bool allowTga) {
  MemoryReader memory(bytes, allowTga);
  QImageReader& reader = memory.reader;
  if (!reader.canRead()) {
    error = "not an image of a known format";
    return std::nullopt;
  }
  const QByteArray format = reader.format();
  if (!isSlideFormat(format) && !(allowTga && format == "tga")) {
    error = "not an image of a slide format (" + format.toStdString() + ")";
    return std::nullopt;
  }
  const QSize size = storedSize(bytes, reader);
  if (!size.isValid() || size.isEmpty()) {
    error = "the picture size cannot be read";
    return std::nullopt;
  }
  return ImageFile::Header{normalisedFormat(format), size.width(), size.height()};
}

ImageFile::Decoded qtDecode(const std::string& bytes, int maxSide, bool allowTga) {
  MemoryReader memory(bytes, allowTga);
  QImageReader& reader = memory.reader;
  if (!reader.canRead() || !(isSlideFormat(reader.format()) || (allowTga && reader.format() == "tga"))) {
    return {nullptr, "not an image of a slide format"};
  }
  const QSize stored = storedSize(bytes, reader);
  if (!stored.isValid() || stored.isEmpty()) {
    return {nullptr, "not an image of a slide format"};
  }
  // The scaled size is in stored orientation; fitting into a square does not
  // depend on the orientation applied afterwards.
  if (auto streamed = streamingDecode(bytes, normalisedFormat(reader.format()), maxSide)) {
    return upright(std::move(*streamed), storedOrientation(reader));
  }
  const std::string format = normalisedFormat(reader.format());
  const FittedSize fitted = fitWithin(stored.width(), stored.height(), maxSide);
  // PNG reaches Qt only interlaced and shrunk by less than half, so it is at
  // most four times its output; the other formats are decoded whole.
  if (format != "png" && !mayDecodeWhole(int64_t{stored.width()} * stored.height(),
                                         int64_t{fitted.width} * fitted.height)) {
    return {nullptr, "the picture is too large to shrink to " + std::to_string(fitted.width) + "x" +
                         std::to_string(fitted.height) + " (" + format + " " + std::to_string(stored.width()) + "x" +
                         std::to_string(stored.height()) + " is decoded whole)"};
  }
  if (std::string missing = missingData(bytes, format); !missing.empty()) {
    return {nullptr, missing};
  }
  // Not read at a scaled size: Qt scales a palette picture by its palette
  // alone, and an index beyond a short palette reads past it (a hostile
  // run-length BMP crashed so). toImage converts to 32 bits first.
  QImage picture;
  try {
    picture = reader.read();
  } catch (const std::bad_alloc&) {
    return {nullptr, "no memory for the picture"};
  }
  if (picture.isNull()) {
    return {nullptr, readerError(reader, "the picture cannot be decoded")};
  }
  return toImage(std::move(picture), maxSide);
}

ImageFile::Decoded toImage(QImage picture, int maxSide) {
  if (picture.isNull()) {
    return {nullptr, "the picture cannot be decoded"};
  }
  const FittedSize fitted = fitWithin(picture.width(), picture.height(), maxSide);
  std::shared_ptr<Image> image;
  std::unique_ptr<RowDownscaler> scaler;
  try {
    image = makeImage(fitted.width, fitted.height);
    if (fitted.width != picture.width() || fitted.height != picture.height()) {
      scaler = std::make_unique<RowDownscaler>(picture.width(), picture.height(), *image);
    }
  } catch (const std::bad_alloc&) {
    return {nullptr, "no memory for the picture"};
  }
  // Converted a band of rows at a time (RGB32 is ARGB32 with every alpha
  // 255 already), never the whole picture: a palette picture of 9000 x 9000
  // is 81 MB, its 32-bit copy four times that. Conversion gives indices
  // beyond a short palette a colour, where reading the palette would read
  // past it. The rows are shrunk as they come, or copied as they are.
  constexpr int band = 64;
  const size_t rowBytes = static_cast<size_t>(picture.width()) * 4;
  const bool direct = picture.format() == QImage::Format_ARGB32 || picture.format() == QImage::Format_RGB32;
  for (int y = 0; y < picture.height(); y += band) {
    const int rows = std::min(band, picture.height() - y);
    QImage converted = direct ? picture : picture.copy(0, y, picture.width(), rows).convertToFormat(QImage::Format_ARGB32);
    if (converted.isNull()) {
      return {nullptr, "no memory for the picture"};
    }
    for (int r = 0; r < rows; ++r) {
      const uchar* row = converted.constScanLine(direct ? y + r : r);
      if (scaler) {
        scaler->addRow(row);
      } else {
        std::memcpy(image->bgra.data() + image->stride * static_cast<size_t>(y + r), row, rowBytes);
      }
    }
  }
  return {std::move(image), {}};
}

} // namespace lanternfly::platform::imagedecoding
