// PNG through libpng and JPEG through libjpeg, scaled while they decode:
// rows go through a RowDownscaler straight into the output picture, and
// JPEG first shrinks by its DCT scaling, so memory stays near four bytes an
// output pixel plus the decoders' own rows. A picture whose data end early
// is refused rather than shown with made-up rows.

#include <png.h>
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "platform/image/ImageDecoding.h"
#include "platform/image/RowDownscaler.h"

namespace lanternfly::platform::imagedecoding {

namespace {

// --- PNG ------------------------------------------------------------------------

struct PngSource {
  const std::string* bytes = nullptr;
  size_t at = 0;
  char error[200] = {};
};

void pngRead(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->bytes->size() - source->at) {
    png_error(png, "the picture's data end early (truncated file)");
  }
  std::memcpy(out, source->bytes->data() + source->at, length);
  source->at += length;
}

void pngError(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->error, sizeof source->error, "%s", message);
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Everything the decode touches after setjmp lives here, allocated before it.
struct PngDecode {
  PngSource source;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> row;
  std::shared_ptr<Image> image;
  std::unique_ptr<RowDownscaler> scaler;
  bool fallBack = false;
  ~PngDecode() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Decodes into `d.image`; false with `d.source.error` on failure.
bool runPng(PngDecode& d, int maxSide) {
  if (setjmp(png_jmpbuf(d.png))) {
    return false;
  }
  png_set_read_fn(d.png, &d.source, pngRead);
  png_set_user_limits(d.png, ImageFile::maxSourceSide, ImageFile::maxSourceSide);
  png_read_info(d.png, d.info);
  const png_uint_32 width = png_get_image_width(d.png, d.info);
  const png_uint_32 height = png_get_image_height(d.png, d.info);
  const int colorType = png_get_color_type(d.png, d.info);
  // Interlaced rows come in seven passes, the whole picture at once: left
  // to Qt, which the header limits already bound.
  if (png_get_interlace_type(d.png, d.info) != PNG_INTERLACE_NONE) {
    d.fallBack = true;
    return false;
  }
  png_set_expand(d.png);
  png_set_strip_16(d.png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(d.png);
  }
  png_set_bgr(d.png);
  png_set_filler(d.png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(d.png, d.info);
  if (png_get_rowbytes(d.png, d.info) != size_t{width} * 4) {
    png_error(d.png, "unexpected pixel layout");
  }
  const FittedSize fitted = fitWithin(static_cast<int>(width), static_cast<int>(height), maxSide);
  d.row.resize(size_t{width} * 4);
  d.image = makeImage(fitted.width, fitted.height);
  d.scaler = std::make_unique<RowDownscaler>(static_cast<int>(width), static_cast<int>(height), *d.image);
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(d.png, d.row.data(), nullptr);
    d.scaler->addRow(d.row.data());
  }
  return true;
}

std::optional<ImageFile::Decoded> decodePng(const std::string& bytes, int maxSide) {
  PngDecode d;
  d.source.bytes = &bytes;
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.source, pngError, pngWarning);
  if (d.png) d.info = png_create_info_struct(d.png);
  if (!d.png || !d.info) {
    return ImageFile::Decoded{nullptr, "no memory for the PNG reader"};
  }
  bool ok = false;
  try {
    ok = runPng(d, maxSide);
  } catch (const std::bad_alloc&) {
    return ImageFile::Decoded{nullptr, "no memory for the picture"};
  }
  if (d.fallBack) {
    return std::nullopt;
  }
  if (!ok) {
    return ImageFile::Decoded{nullptr, std::string("the picture cannot be decoded (") + d.source.error + ")"};
  }
  return ImageFile::Decoded{std::move(d.image), {}};
}

// --- JPEG -----------------------------------------------------------------------

struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void jpegFail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  errors->base.format_message(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings pass, except those that say the picture's data ended (the file
// ends, or a marker comes before the last row): libjpeg would go on and fill
// the rest of the picture with grey.
void jpegMessage(j_common_ptr info, int level) {
  if (level < 0 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER)) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    std::snprintf(errors->message, sizeof errors->message, "the picture's data end early (truncated file)");
    std::longjmp(errors->jump, 1);
  }
}

struct JpegDecode {
  jpeg_decompress_struct info{};
  JpegErrors errors;
  bool created = false;
  std::vector<uint8_t> row;
  std::shared_ptr<Image> image;
  std::unique_ptr<RowDownscaler> scaler;
  bool fallBack = false;
  ~JpegDecode() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

bool runJpeg(JpegDecode& d, const std::string& bytes, int maxSide) {
  if (setjmp(d.errors.jump)) {
    return false;
  }
  jpeg_create_decompress(&d.info);
  d.created = true;
  // The coefficients of a progressive picture are held whole: bounded like
  // every other decoder's picture (libjpeg refuses beyond it).
  d.info.mem->max_memory_to_use = static_cast<long>(allocationLimitMegabytes) << 20;
  jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d.info, TRUE);
  if (d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK) {
    d.fallBack = true; // ink colours: Qt converts them
    return false;
  }
  const int width = static_cast<int>(d.info.image_width);
  const int height = static_cast<int>(d.info.image_height);
  const FittedSize fitted = fitWithin(width, height, maxSide);
  // The strongest DCT scaling (n/8) that still gives at least the output size.
  d.info.scale_num = 8;
  d.info.scale_denom = 8;
  for (unsigned n = 1; n < 8; ++n) {
    if (static_cast<int64_t>(width) * n >= int64_t{fitted.width} * 8 &&
        static_cast<int64_t>(height) * n >= int64_t{fitted.height} * 8) {
      d.info.scale_num = n;
      break;
    }
  }
  d.info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&d.info);
  const int scaledWidth = static_cast<int>(d.info.output_width);
  const int scaledHeight = static_cast<int>(d.info.output_height);
  const FittedSize target = fitWithin(scaledWidth, scaledHeight, std::max(fitted.width, fitted.height));
  d.row.resize(static_cast<size_t>(scaledWidth) * 4);
  d.image = makeImage(target.width, target.height);
  d.scaler = std::make_unique<RowDownscaler>(scaledWidth, scaledHeight, *d.image);
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW rows[1] = {d.row.data()};
    if (jpeg_read_scanlines(&d.info, rows, 1) != 1) {
      std::snprintf(d.errors.message, sizeof d.errors.message, "the picture's data end early (truncated file)");
      return false;
    }
    d.scaler->addRow(d.row.data());
  }
  jpeg_finish_decompress(&d.info);
  return true;
}

std::optional<ImageFile::Decoded> decodeJpeg(const std::string& bytes, int maxSide) {
  JpegDecode d;
  d.info.err = jpeg_std_error(&d.errors.base);
  d.errors.base.error_exit = jpegFail;
  d.errors.base.emit_message = jpegMessage;
  bool ok = false;
  try {
    ok = runJpeg(d, bytes, maxSide);
  } catch (const std::bad_alloc&) {
    return ImageFile::Decoded{nullptr, "no memory for the picture"};
  }
  if (d.fallBack) {
    return std::nullopt;
  }
  if (!ok) {
    return ImageFile::Decoded{nullptr, std::string("the picture cannot be decoded (") + d.errors.message + ")"};
  }
  return ImageFile::Decoded{std::move(d.image), {}};
}

} // namespace

std::optional<ImageFile::Decoded> streamingDecode(const std::string& bytes, const std::string& format, int maxSide) {
  if (format == "png") {
    return decodePng(bytes, maxSide);
  }
  if (format == "jpeg") {
    return decodeJpeg(bytes, maxSide);
  }
  return std::nullopt;
}

} // namespace lanternfly::platform::imagedecoding
