// PNG through libpng and JPEG through libjpeg, scaled while they decode:
// rows go through a RowDownscaler straight into the output picture, and
// JPEG first shrinks by its DCT scaling, so memory stays near four bytes an
// output pixel plus the decoders' own rows. A picture whose data end early
// is refused rather than shown with made-up rows.
//
// An interlaced PNG sends its rows in seven passes; only the last pass holds
// whole rows (every odd row, every column), the others scatter pixels over
// the even rows. When the picture shrinks to half its height or less, the
// odd rows alone make the output (the other passes are read and dropped), so
// nothing near the full picture is ever held. Interlaced pictures that
// shrink less are left to Qt: they are at most four times the output.
// CMYK and YCCK JPEGs are converted row by row as Qt does (Adobe's
// inverted ink values).
//
// WebP through libwebp, which scales as it decodes straight into the
// output. A lossy picture needs only a few rows of blocks (and one byte a
// pixel for an alpha plane); a lossless one is held whole by libwebp at
// four bytes a source pixel, since its back-references may reach anywhere
// earlier in the picture, which is still less than decoding whole and then
// scaling. Of an animation only the first frame is shown: it is decoded the
// same way, scaled by the factor that fits the canvas, into its place on a
// transparent canvas.

#include <png.h>
#include <jpeglib.h>
#include <jerror.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cmath>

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
  const FittedSize fitted = fitWithin(static_cast<int>(width), static_cast<int>(height), maxSide);
  const bool interlaced = png_get_interlace_type(d.png, d.info) != PNG_INTERLACE_NONE;
  if (interlaced && (height < 2 || static_cast<png_uint_32>(fitted.height) > height / 2)) {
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
  d.row.resize(size_t{width} * 4);
  d.image = makeImage(fitted.width, fitted.height);
  if (!interlaced) {
    d.scaler = std::make_unique<RowDownscaler>(static_cast<int>(width), static_cast<int>(height), *d.image);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(d.png, d.row.data(), nullptr);
      d.scaler->addRow(d.row.data());
    }
    return true;
  }
  // Without interlace handling libpng hands over each pass's own rows (its
  // reduced picture), skipping passes that have no pixels.
  constexpr int lastPass = 6;
  d.scaler = std::make_unique<RowDownscaler>(static_cast<int>(width), static_cast<int>(PNG_PASS_ROWS(height, lastPass)),
                                             *d.image);
  for (int pass = 0; pass <= lastPass; ++pass) {
    if (PNG_PASS_COLS(width, pass) == 0) {
      continue;
    }
    for (png_uint_32 y = 0; y < PNG_PASS_ROWS(height, pass); ++y) {
      png_read_row(d.png, d.row.data(), nullptr);
      if (pass == lastPass) {
        d.scaler->addRow(d.row.data());
      }
    }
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

// Adobe's CMYK as libjpeg hands it over (ink values inverted: 255 is no
// ink) to opaque BGRA in place, the way Qt's reader converts it.
void inksToBgra(uint8_t* row, int width) {
  for (int x = 0; x < width; ++x) {
    uint8_t* p = row + 4 * static_cast<size_t>(x);
    const unsigned c = p[0], m = p[1], y = p[2], k = p[3];
    p[0] = static_cast<uint8_t>(k * y / 255);
    p[1] = static_cast<uint8_t>(k * m / 255);
    p[2] = static_cast<uint8_t>(k * c / 255);
    p[3] = 255;
  }
}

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
  const bool inks = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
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
  d.info.out_color_space = inks ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&d.info);
  const int scaledWidth = static_cast<int>(d.info.output_width);
  const int scaledHeight = static_cast<int>(d.info.output_height);
  const FittedSize target = fitWithin(scaledWidth, scaledHeight, std::max(fitted.width, fitted.height));
  d.row.resize(static_cast<size_t>(scaledWidth) * 4);
  while (d.info.output_scanline < d.info.output_height) {
    JSAMPROW rows[1] = {d.row.data()};
    if (jpeg_read_scanlines(&d.info, rows, 1) != 1) {
      std::snprintf(d.errors.message, sizeof d.errors.message, "the picture's data end early (truncated file)");
      return false;
    }
    // The output is made once the first row has decoded: a header that
    // promises a huge picture with no data behind it costs no 256 MB.
    if (!d.image) {
      d.image = makeImage(target.width, target.height);
      d.scaler = std::make_unique<RowDownscaler>(scaledWidth, scaledHeight, *d.image);
    }
    if (inks) {
      inksToBgra(d.row.data(), scaledWidth);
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
  if (!ok) {
    return ImageFile::Decoded{nullptr, std::string("the picture cannot be decoded (") + d.errors.message + ")"};
  }
  return ImageFile::Decoded{std::move(d.image), {}};
}

// --- WebP -----------------------------------------------------------------------

const char* const kWebpTruncated = "the picture cannot be decoded (the picture's data end early (truncated file))";

// Decodes the WebP bitstream `data` (a still file, or one frame of an
// animation), scaled to `width` x `height`, into `image` at (`x`, `y`).
std::optional<ImageFile::Decoded> decodeWebpInto(const uint8_t* data, size_t size, Image& image, int x, int y,
                                                 int width, int height) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    return ImageFile::Decoded{nullptr, "the WebP reader cannot start"};
  }
  if (WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK) {
    return ImageFile::Decoded{nullptr, "the picture cannot be decoded (damaged WebP header)"};
  }
  if (width != config.input.width || height != config.input.height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = width;
    config.options.scaled_height = height;
  }
  config.output.colorspace = MODE_BGRA; // straight alpha
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.bgra.data() + image.stride * static_cast<size_t>(y) + static_cast<size_t>(x) * 4;
  config.output.u.RGBA.stride = static_cast<int>(image.stride);
  config.output.u.RGBA.size = image.bgra.size() - (image.stride * static_cast<size_t>(y) + static_cast<size_t>(x) * 4);
  const VP8StatusCode status = WebPDecode(data, size, &config);
  WebPFreeDecBuffer(&config.output);
  // Data that end early stop the decoder (SUSPENDED: a partition starts past the end).
  if (status == VP8_STATUS_NOT_ENOUGH_DATA || status == VP8_STATUS_SUSPENDED) {
    return ImageFile::Decoded{nullptr, kWebpTruncated};
  }
  if (status == VP8_STATUS_OUT_OF_MEMORY) {
    return ImageFile::Decoded{nullptr, "no memory for the picture"};
  }
  if (status != VP8_STATUS_OK) {
    return ImageFile::Decoded{nullptr, "the picture cannot be decoded (damaged WebP data, status " +
                                           std::to_string(static_cast<int>(status)) + ")"};
  }
  return std::nullopt;
}

std::shared_ptr<Image> makeOutput(FittedSize size, std::string& error) {
  try {
    return makeImage(size.width, size.height);
  } catch (const std::bad_alloc&) {
    error = "no memory for the picture";
    return nullptr;
  }
}

// The first frame of an animated WebP, in its place on the canvas.
ImageFile::Decoded decodeWebpFirstFrame(const std::string& bytes, int maxSide) {
  const WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), WebPDemuxDelete);
  if (!demux) {
    // A file whose chunks end early is not demuxed at all.
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> partial(WebPDemuxPartial(&data, &state), WebPDemuxDelete);
    return {nullptr, partial && state != WEBP_DEMUX_PARSE_ERROR ? kWebpTruncated
                                                                : "the picture cannot be decoded (damaged WebP chunks)"};
  }
  const int canvasWidth = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
  const int canvasHeight = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
  WebPIterator frame;
  if (canvasWidth < 1 || canvasHeight < 1 || !WebPDemuxGetFrame(demux.get(), 1, &frame)) {
    return {nullptr, "the picture cannot be decoded (an animation without frames)"};
  }
  std::unique_ptr<WebPIterator, void (*)(WebPIterator*)> release(&frame, WebPDemuxReleaseIterator);
  if (frame.x_offset < 0 || frame.y_offset < 0 || frame.width < 1 || frame.height < 1 ||
      frame.x_offset + frame.width > canvasWidth || frame.y_offset + frame.height > canvasHeight) {
    return {nullptr, "the picture cannot be decoded (a frame outside its canvas)"};
  }
  const FittedSize fitted = fitWithin(canvasWidth, canvasHeight, maxSide);
  std::string error;
  std::shared_ptr<Image> image = makeOutput(fitted, error);
  if (!image) {
    return {nullptr, error};
  }
  // The frame's edges scaled as the canvas is, so frames that tile the
  // canvas would meet; at least one pixel.
  const double sx = static_cast<double>(fitted.width) / canvasWidth;
  const double sy = static_cast<double>(fitted.height) / canvasHeight;
  const int left = std::min(static_cast<int>(std::lround(frame.x_offset * sx)), fitted.width - 1);
  const int top = std::min(static_cast<int>(std::lround(frame.y_offset * sy)), fitted.height - 1);
  const int right = std::clamp(static_cast<int>(std::lround((frame.x_offset + frame.width) * sx)), left + 1, fitted.width);
  const int bottom = std::clamp(static_cast<int>(std::lround((frame.y_offset + frame.height) * sy)), top + 1, fitted.height);
  if (auto failed = decodeWebpInto(frame.fragment.bytes, frame.fragment.size, *image, left, top, right - left, bottom - top)) {
    return std::move(*failed);
  }
  return {std::move(image), {}};
}

std::optional<ImageFile::Decoded> decodeWebp(const std::string& bytes, int maxSide) {
  WebPBitstreamFeatures features;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) {
    return ImageFile::Decoded{nullptr, "the picture cannot be decoded (damaged WebP header)"};
  }
  if (features.has_animation) {
    return decodeWebpFirstFrame(bytes, maxSide);
  }
  const FittedSize fitted = fitWithin(features.width, features.height, maxSide);
  std::string error;
  std::shared_ptr<Image> image = makeOutput(fitted, error);
  if (!image) {
    return ImageFile::Decoded{nullptr, error};
  }
  if (auto failed = decodeWebpInto(data, bytes.size(), *image, 0, 0, fitted.width, fitted.height)) {
    return failed;
  }
  return ImageFile::Decoded{std::move(image), {}};
}

} // namespace

std::optional<ImageFile::Decoded> streamingDecode(const std::string& bytes, const std::string& format, int maxSide) {
  if (format == "png") {
    return decodePng(bytes, maxSide);
  }
  if (format == "jpeg") {
    return decodeJpeg(bytes, maxSide);
  }
  if (format == "webp") {
    return decodeWebp(bytes, maxSide);
  }
  return std::nullopt;
}

} // namespace lanternfly::platform::imagedecoding
