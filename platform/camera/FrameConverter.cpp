#include "platform/camera/FrameConverter.h"

#include <libyuv/convert_argb.h>
#include <turbojpeg.h>

#include "platform/camera/CameraFormat.h"

namespace lanternfly::platform {

namespace {
// A JPEG that lost its tail still decodes, with the missing rows grey; such a
// frame must not reach the picture. Cameras pad frames with zero bytes after
// the end-of-image marker, so skip those before looking for it.
bool endsWithEndOfImage(std::span<const uint8_t> data) {
  size_t end = data.size();
  while (end > 2 && data[end - 1] == 0) {
    --end;
  }
  return end >= 4 && data[end - 2] == 0xFF && data[end - 1] == 0xD9;
}
} // namespace

FrameConverter::FrameConverter() = default;

FrameConverter::~FrameConverter() { resetDecoder(); }

// A decoder that failed mid-header keeps its half-read state and refuses
// every later frame, so it is replaced (rare: only after a bad frame).
void FrameConverter::resetDecoder() {
  if (jpeg_) {
    tjDestroy(static_cast<tjhandle>(jpeg_));
    jpeg_ = nullptr;
  }
}

bool FrameConverter::canConvert(uint32_t pixelFormat) {
  return pixelFormat == pixelFormatYUYV || pixelFormat == pixelFormatMJPEG || pixelFormat == pixelFormatJPEG;
}

std::string_view FrameConverter::describe(Result result) {
  switch (result) {
  case Result::converted:
    return "converted";
  case Result::unsupportedFormat:
    return "unsupported pixel format";
  case Result::shortFrame:
    return "short frame";
  case Result::corrupt:
    return "corrupt frame";
  case Result::sizeMismatch:
    return "frame size differs from the format";
  }
  return "unknown";
}

FrameConverter::Result FrameConverter::convert(uint32_t pixelFormat, size_t bytesPerLine,
                                               std::span<const uint8_t> data, PixelBuffer& out) {
  if (pixelFormat == pixelFormatYUYV) {
    return convertYUYV(bytesPerLine, data, out);
  }
  if (pixelFormat == pixelFormatMJPEG || pixelFormat == pixelFormatJPEG) {
    return convertJPEG(data, out);
  }
  return Result::unsupportedFormat;
}

FrameConverter::Result FrameConverter::convertYUYV(size_t bytesPerLine, std::span<const uint8_t> data,
                                                   PixelBuffer& out) {
  const size_t rowBytes = static_cast<size_t>(out.width()) * 2;
  if (bytesPerLine == 0) {
    bytesPerLine = rowBytes;
  }
  if (bytesPerLine < rowBytes) {
    return Result::sizeMismatch;
  }
  // The last row needs only its pixels, not its padding.
  const size_t needed = bytesPerLine * static_cast<size_t>(out.height() - 1) + rowBytes;
  if (data.size() < needed) {
    return Result::shortFrame;
  }
  int rc = libyuv::YUY2ToARGB(data.data(), static_cast<int>(bytesPerLine), out.data(),
                              static_cast<int>(out.stride()), out.width(), out.height());
  return rc == 0 ? Result::converted : Result::corrupt;
}

FrameConverter::Result FrameConverter::convertJPEG(std::span<const uint8_t> data, PixelBuffer& out) {
  if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) {
    return Result::corrupt;
  }
  if (!endsWithEndOfImage(data)) {
    return Result::shortFrame;
  }
  if (!jpeg_) {
    jpeg_ = tjInitDecompress();
    if (!jpeg_) {
      return Result::corrupt;
    }
  }
  auto* handle = static_cast<tjhandle>(jpeg_);
  auto* bytes = const_cast<unsigned char*>(data.data()); // the 2.x API is not const-correct; it only reads
  const auto size = static_cast<unsigned long>(data.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, bytes, size, &width, &height, &subsampling, &colorspace) != 0) {
    resetDecoder();
    return Result::corrupt;
  }
  if (width != out.width() || height != out.height()) {
    return Result::sizeMismatch;
  }
  if (tjDecompress2(handle, bytes, size, out.data(), width, static_cast<int>(out.stride()), height, TJPF_BGRA,
                    TJFLAG_FASTDCT) != 0) {
    // Warnings (stray bytes between markers, common with webcams) still give
    // a whole picture; only a fatal error loses it.
    if (tjGetErrorCode(handle) != TJERR_WARNING) {
      resetDecoder();
      return Result::corrupt;
    }
  }
  return Result::converted;
}

} // namespace lanternfly::platform
