#include <QImage>

#include <algorithm>
#include <memory>
#include <mutex>

#include <libheif/heif.h>

#include "platform/image/HeifLayout.h"
#include "platform/image/ImageDecoding.h"

namespace lanternfly::platform::imagedecoding {

namespace {

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
  void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
  void operator()(const heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
using HandlePtr = std::unique_ptr<const heif_image_handle, HandleRelease>;
using HeifImagePtr = std::unique_ptr<const heif_image, ImageRelease>;

// The primary image of a HEIF container in memory (not copied: `bytes` must
// outlive the context).
struct Primary {
  ContextPtr context;
  HandlePtr handle;
};

std::optional<Primary> openPrimary(const std::string& bytes, std::string& error) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { heif_init(nullptr); });
  // libheif checks the primary image's declared size, not the canvas of a
  // grid or the other items it decodes on the way: every one of them is
  // held to the limits before anything is decoded.
  std::optional<HeifLayout> layout = readHeifLayout(bytes, error);
  if (!layout) {
    return std::nullopt;
  }
  if (layout->largestPixels > ImageFile::maxSourcePixels || layout->largestSide > ImageFile::maxSourceSide) {
    error = "the picture is too large (an image in the file has " + std::to_string(layout->largestPixels) +
            " pixels)";
    return std::nullopt;
  }
  ContextPtr context(heif_context_alloc());
  if (!context) {
    error = "no memory for the HEIF reader";
    return std::nullopt;
  }
  // libheif refuses larger pictures itself, before allocating their planes.
  heif_context_set_maximum_image_size_limit(context.get(), ImageFile::maxSourceSide);
  heif_error status = heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr);
  if (status.code != heif_error_Ok) {
    error = std::string("not a readable HEIF image (") + (status.message ? status.message : "") + ")";
    return std::nullopt;
  }
  heif_image_handle* raw = nullptr;
  status = heif_context_get_primary_image_handle(context.get(), &raw);
  if (status.code != heif_error_Ok || raw == nullptr) {
    error = "the HEIF file has no primary image";
    return std::nullopt;
  }
  return Primary{std::move(context), HandlePtr(raw)};
}

} // namespace

bool looksLikeHeif(const std::string& bytes) {
  const int length = static_cast<int>(std::min<size_t>(bytes.size(), 64));
  return length >= 12 &&
         heif_check_filetype(reinterpret_cast<const uint8_t*>(bytes.data()), length) == heif_filetype_yes_supported;
}

std::optional<ImageFile::Header> heifHeader(const std::string& bytes, std::string& error) {
  std::optional<Primary> primary = openPrimary(bytes, error);
  if (!primary) {
    return std::nullopt;
  }
  return ImageFile::Header{"heif", heif_image_handle_get_ispe_width(primary->handle.get()),
                           heif_image_handle_get_ispe_height(primary->handle.get())};
}

ImageFile::Decoded heifDecode(const std::string& bytes, int maxSide) {
  std::string error;
  std::optional<Primary> primary = openPrimary(bytes, error);
  if (!primary) {
    return {nullptr, error};
  }
  // libheif applies the rotation and mirror boxes while decoding (unless told
  // to ignore them); nothing is turned again afterwards.
  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  options->ignore_transformations = 0;
  heif_image* raw = nullptr;
  heif_error status = heif_decode_image(primary->handle.get(), &raw, heif_colorspace_RGB,
                                        heif_chroma_interleaved_RGBA, options.get());
  HeifImagePtr decoded(raw);
  if (status.code != heif_error_Ok || !decoded) {
    return {nullptr, std::string("the HEIF image cannot be decoded (") + (status.message ? status.message : "") + ")"};
  }
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
  if (plane == nullptr || width < 1 || height < 1 || stride < width * 4) {
    return {nullptr, "the HEIF image has no pixels"};
  }
  // Wraps libheif's plane without copying; toImage() copies what it keeps.
  return toImage(QImage(plane, width, height, stride, QImage::Format_RGBA8888), maxSide);
}

} // namespace lanternfly::platform::imagedecoding
