#include "Lanternfly/FramePump/PreviewSlide.h"

#include <algorithm>
#include <cmath>

#include <libyuv/scale_argb.h>

namespace lanternfly {

namespace {

bool opaque(const platform::Image& image) {
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = image.bgra.data() + image.stride * static_cast<size_t>(y);
    for (int x = 0; x < image.width; ++x) {
      if (row[4 * x + 3] != 255) {
        return false;
      }
    }
  }
  return true;
}

} // namespace

platform::ImageRef previewSlideCovering(const platform::ImageRef& slide, int width, int height) {
  if (!slide || slide->width <= 0 || slide->height <= 0 || width <= 0 || height <= 0) {
    return slide;
  }
  const double scale = std::max(static_cast<double>(width) / slide->width, static_cast<double>(height) / slide->height);
  if (scale >= 1) {
    return slide;
  }
  const int w = std::max(1, static_cast<int>(std::ceil(slide->width * scale - 1e-9)));
  const int h = std::max(1, static_cast<int>(std::ceil(slide->height * scale - 1e-9)));
  auto image = platform::makeImageToOverwrite(w, h); // every pixel scaled into
  image->identity = slide->identity;
  image->generation = slide->generation;
  image->premultiplied = slide->premultiplied;
  if (libyuv::ARGBScale(slide->bgra.data(), static_cast<int>(slide->stride), slide->width, slide->height,
                        image->bgra.data(), static_cast<int>(image->stride), w, h, libyuv::kFilterBilinear) != 0) {
    return slide;
  }
  // The scaler's fixed point takes 255 to 253: an opaque slide (every page
  // of a PDF) must stay opaque, not let the camera show through the pane.
  if (opaque(*slide)) {
    for (size_t i = 3; i < image->bgra.size(); i += 4) {
      image->bgra[i] = 255;
    }
  }
  return image;
}

} // namespace lanternfly
