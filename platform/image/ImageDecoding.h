#pragma once
// The two decoder back-ends behind ImageFile (internal to platform/image).
// Each reads a header without decoding pixels and decodes the first image
// upright, scaled to fit a side. Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/image/ImageFile.h"

class QImage;

namespace lanternfly::platform::imagedecoding {

// True when `bytes` start like a HEIF container that libheif can read.
bool looksLikeHeif(const std::string& bytes);

// Qt's readers, limited to PNG, JPEG, GIF, TIFF, BMP and WebP (and TGA for
// a model's textures).
std::optional<ImageFile::Header> qtHeader(const std::string& bytes, std::string& error, bool allowTga = false);
ImageFile::Decoded qtDecode(const std::string& bytes, int maxSide, bool allowTga = false);

// PNG, JPEG and WebP scaled while decoding (StreamingDecoding.cpp), in
// stored orientation; nullopt where Qt decodes instead (an interlaced PNG
// that shrinks to more than half its height, an animated WebP, other
// formats).
std::optional<ImageFile::Decoded> streamingDecode(const std::string& bytes, const std::string& format, int maxSide);

// libheif, for HEIC and HEIF.
std::optional<ImageFile::Header> heifHeader(const std::string& bytes, std::string& error);
ImageFile::Decoded heifDecode(const std::string& bytes, int maxSide);

// For the pictures Qt decodes whole (GIF, BMP, TGA, TIFF): why the data
// `bytes` hold for `format` ("gif", "bmp", "tga") end before the first
// picture does, or are damaged in their framing; empty when they are whole
// (and for formats whose reader fails by itself on missing data).
std::string missingData(const std::string& bytes, const std::string& format);

// Memory a picture decoded whole may take beyond four bytes an output pixel
// (its scaled copy): 16 megapixels, the size of a large photograph or
// texture, so that thumbnails of such pictures still decode.
constexpr int64_t wholeDecodeAllowanceBytes = int64_t{64} << 20;
// Most pixels a picture decoded whole may have, whatever its output: Qt's
// readers decode, and the rows are converted and shrunk, at about 40
// megapixels a second on a machine without a GPU (a 9000 x 9000 run-length
// BMP of 667 KB took 2.8 s). A scanned page at 600 dpi is 35.
constexpr int64_t wholeDecodeMaxPixels = 40'000'000;
// Whether a picture of `sourcePixels` may be decoded whole to make one of
// `outputPixels`.
bool mayDecodeWhole(int64_t sourcePixels, int64_t outputPixels);

// Converts `picture` to straight-alpha BGRA in a new image, shrunk to fit
// `maxSide` when it is larger: 64 rows at a time, so that no converted copy
// of the whole picture is ever made.
ImageFile::Decoded toImage(QImage picture, int maxSide);

// The limit each decoder is given for one picture's memory, in megabytes:
// the largest accepted picture at four bytes a pixel.
constexpr int allocationLimitMegabytes = static_cast<int>(ImageFile::maxSourcePixels * 4 / (1 << 20)) + 1;

} // namespace lanternfly::platform::imagedecoding
