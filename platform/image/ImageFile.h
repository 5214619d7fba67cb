#pragma once
// A still image file read into memory and decoded into upright BGRA images:
// PNG, JPEG, GIF, TIFF, BMP and WebP through Qt's image readers (PNG, JPEG
// and still WebP through libpng, libjpeg and libwebp directly), HEIC/HEIF
// through libheif. Only the first image of a multi-image file is read.
//
// Decoding is bounded before anything large is allocated: the file's size,
// the picture size its header declares, and each decoder's own allocation
// limit are checked first (for HEIF, every item and grid canvas of the
// file), and pictures larger than the side asked for are scaled down while
// decoding: PNG and JPEG row by row into the output (JPEG first at the
// decoder's reduced scale), WebP (an animation's first frame too) by
// libwebp's own scaling. GIF, TIFF, BMP and TGA are decoded whole by Qt,
// so they are refused beyond 40 megapixels (a second's decode) or when the
// whole picture would take more than four bytes an output pixel plus a
// 64 MB allowance; the whole picture is then
// converted and shrunk 64 rows at a time, so such a decode holds at most
// the whole picture, the output and one band of rows: eight bytes an output
// pixel and 64 MB, and a band. A picture whose
// data end early is refused, never shown with made-up rows. The orientation
// a file records (EXIF for JPEG and TIFF, the rotation and mirror boxes of
// HEIF) is applied exactly once.
//
// Thread-safe: open() and decode() may run on any thread; an ImageFile is
// immutable after open(), so one may be decoded from several threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/ImageRef.h"

namespace lanternfly::platform {

class ImageFile final {
public:
  // Files larger than this are not read.
  static constexpr uint64_t maxFileBytes = uint64_t{512} << 20;
  // Pictures whose header declares more pixels, or a longer side, than these
  // are refused before decoding (a decompression bomb costs a few bytes).
  static constexpr int64_t maxSourcePixels = 180'000'000;
  static constexpr int maxSourceSide = 65'535;
  // The longest side a decoded slide keeps; larger pictures are scaled down.
  static constexpr int maxDecodedSide = 8192;

  // The file's picture as its header declares it.
  struct Header {
    std::string format; // "png", "jpeg", "gif", "tiff", "bmp", "webp" or "heif"
    int width = 0;      // stored pixels, before the orientation is applied
    int height = 0;
  };

  struct Opened {
    std::shared_ptr<const ImageFile> file;
    std::string error; // empty when `file` is set
  };

  struct Decoded {
    ImageRef image;    // upright, straight alpha, a fresh identity
    std::string error; // empty when `image` is set
  };

  // Reads the file at `path` and its header. Fails (with a reason) when the
  // path is not a readable regular file (a FIFO or device fails at once,
  // without blocking), is empty or larger than maxFileBytes, is not an image
  // of one of the formats above, or declares a picture beyond the limits.
  static Opened open(const std::filesystem::path& path);
  // The same over bytes already in memory (the fuzz target's entry).
  static Opened fromBytes(std::string bytes);
  // The same for a 3D model's texture: the slide formats and TGA.
  static Opened fromTextureBytes(std::string bytes);

  const Header& header() const { return header_; }

  // The first image, upright, scaled down (aspect kept, never up) so that
  // its longer side is at most `maxSide` (clamped to 1...maxDecodedSide).
  // Fails with a reason when the data cannot be decoded.
  Decoded decode(int maxSide = maxDecodedSide) const;

private:
  static Opened fromBytes(std::string bytes, bool texture);
  ImageFile(std::string bytes, Header header, bool texture)
      : bytes_(std::move(bytes)), header_(std::move(header)), texture_(texture) {}

  std::string bytes_;
  Header header_;
  bool texture_ = false; // opened as a texture: TGA allowed
};

// The size that fits `width` x `height` inside `maxSide` x `maxSide`,
// aspect kept, rounded, at least 1 x 1; the size itself when it fits.
struct FittedSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const FittedSize&, const FittedSize&) = default;
};
FittedSize fitWithin(int width, int height, int maxSide);

} // namespace lanternfly::platform
