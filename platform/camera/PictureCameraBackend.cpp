/*
 * Decodes a list of JPEG files once, then plays them as frames through GeneratedCameraStream. The
 * constructor fills the picture list or, at the first failure, empties it and leaves the reason in
 * error_; devices() and open() both treat an empty list as having no camera. open() gives the
 * stream a factory that scales the pictures to the chosen format when streaming starts, so that a
 * frame afterwards costs one copy.
 */
#include "platform/camera/PictureCameraBackend.h"

#include <libyuv.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/camera/GeneratedCameraStream.h"

namespace lanternfly::platform {

namespace {

constexpr int64_t framesPerPicture = 30;

// The JPEG at `path` in BGRA, or null with `error` set.
std::shared_ptr<const PixelBuffer> decodeJpeg(const std::filesystem::path& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    error = path.string() + ": cannot be read";
    return nullptr;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  std::shared_ptr<PixelBuffer> picture;
  if (bytes.empty() || tjDecompressHeader3(handle, const_cast<unsigned char*>(bytes.data()), bytes.size(), &width,
                                           &height, &subsampling, &colorspace) != 0) {
    error = path.string() + ": not a JPEG picture";
  } else {
    picture = std::make_shared<PixelBuffer>(width, height);
    // A warning, as for a file cut short whose remaining pixels the decoder could still fill in,
    // keeps the picture; other errors drop it.
    if (tjDecompress2(handle, bytes.data(), bytes.size(), picture->data(), width, static_cast<int>(picture->stride()),
                      height, TJPF_BGRA, 0) != 0 &&
        tjGetErrorCode(handle) != TJERR_WARNING) {
      error = path.string() + ": " + tjGetErrorStr2(handle);
      picture.reset();
    }
  }
  tjDestroy(handle);
  return picture;
}

// `picture` scaled to fit `width` x `height`, centred on black.
std::shared_ptr<const PixelBuffer> fitted(const PixelBuffer& picture, int width, int height) {
  auto frame = std::make_shared<PixelBuffer>(width, height);
  std::memset(frame->data(), 0, frame->byteSize());
  // The smaller ratio keeps the whole picture inside the frame. A 4000 x 3000 picture in 1920 x
  // 1080 has ratios 0.48 and 0.36, so it becomes 1440 x 1080 and starts (1920 - 1440) / 2 = 240
  // pixels, or 960 bytes, into the row.
  const double scale = std::min(static_cast<double>(width) / picture.width(),
                                static_cast<double>(height) / picture.height());
  // Rounding could take a very long, thin picture to zero pixels, so each side is held to at least
  // one.
  const int w = std::clamp(static_cast<int>(picture.width() * scale + 0.5), 1, width);
  const int h = std::clamp(static_cast<int>(picture.height() * scale + 0.5), 1, height);
  uint8_t* at = frame->row((height - h) / 2) + 4 * static_cast<size_t>((width - w) / 2);
  libyuv::ARGBScale(picture.data(), static_cast<int>(picture.stride()), picture.width(), picture.height(), at,
                    static_cast<int>(frame->stride()), w, h, libyuv::kFilterBox);
  // A camera picture is opaque; the scaler's rounding can leave its alpha
  // a little under full.
  for (int y = 0; y < height; ++y) {
    // The black bars need this as well: the memset left them with alpha 0.
    uint8_t* row = frame->row(y);
    for (int x = 0; x < width; ++x) row[4 * x + 3] = 255;
  }
  return frame;
}

} // namespace

PictureCameraBackend::PictureCameraBackend(const std::vector<std::filesystem::path>& files, const Clock& clock)
    : clock_(clock) {
  if (files.empty()) {
    error_ = "no picture named";
  }
  for (const auto& file : files) {
    auto picture = decodeJpeg(file, error_);
    if (!picture) {
      pictures_.clear();
      return;
    }
    pictures_.push_back(std::move(picture));
  }
}

const CameraDevice& PictureCameraBackend::device() {
  static const CameraDevice device = GeneratedCameraStream::device("picture:0", "Picture Camera");
  return device;
}

std::vector<CameraDevice> PictureCameraBackend::devices() {
  if (pictures_.empty()) {
    return {};
  }
  return {device()};
}

std::unique_ptr<CameraStream> PictureCameraBackend::open(const CameraDevice& device, std::string& error) {
  if (pictures_.empty() || device.uniqueID != PictureCameraBackend::device().uniqueID) {
    error = pictures_.empty() ? error_ : "no such picture device";
    return nullptr;
  }
  // The factory holds its own shared pointers to the pictures, so they stay alive for the stream
  // even when this backend is gone.
  return std::make_unique<GeneratedCameraStream>(
      clock_, device, [pictures = pictures_](const CameraFormat& format) {
        std::vector<std::shared_ptr<const PixelBuffer>> frames;
        for (const auto& picture : pictures) {
          frames.push_back(fitted(*picture, format.width, format.height));
        }
        return [frames](PixelBuffer& frame, int64_t number) {
          // With two pictures, frames 0 to 29 give index 0, frames 30 to 59 index 1, and frame 60
          // wraps to 0.
          const PixelBuffer& shown = *frames[static_cast<size_t>(number / framesPerPicture) % frames.size()];
          libyuv::ARGBCopy(shown.data(), static_cast<int>(shown.stride()), frame.data(),
                           static_cast<int>(frame.stride()), frame.width(), frame.height());
        };
      });
}

} // namespace lanternfly::platform
