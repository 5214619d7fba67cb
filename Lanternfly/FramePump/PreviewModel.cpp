#include "Lanternfly/FramePump/PreviewModel.h"

#include <algorithm>

#include <libyuv/scale_argb.h>

namespace lanternfly {

platform::PixelRect previewDrawnArea(const platform::PixelRect& drawn, int modelWidth, int modelHeight,
                                     int width, int height) {
  const int factor = width > 0 ? modelWidth / width : 0;
  if (factor <= 0 || factor * width != modelWidth || factor * height != modelHeight) {
    return {0, 0, width, height};
  }
  const int right = std::min(drawn.x + drawn.width, modelWidth),
            bottom = std::min(drawn.y + drawn.height, modelHeight);
  const int x = std::max(drawn.x, 0), y = std::max(drawn.y, 0);
  // The drawn area grown to whole preview pixels maps onto whole pixels of
  // the render.
  const int x0 = x / factor, y0 = y / factor;
  const int x1 = std::min(width, (right + factor - 1) / factor);
  const int y1 = std::min(height, (bottom + factor - 1) / factor);
  if (right <= x || bottom <= y || x1 <= x0 || y1 <= y0) {
    return {};
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

platform::ImageRef previewModelAt(const platform::ImageRef& model, int width, int height,
                                  std::shared_ptr<platform::Image> reuse) {
  if (!model || width <= 0 || height <= 0 || model->width <= 0 || model->height <= 0 ||
      (model->width == width && model->height == height)) {
    return model;
  }
  std::shared_ptr<platform::Image> image;
  if (reuse && reuse->width == width && reuse->height == height && reuse->stride >= 4 * static_cast<size_t>(width)) {
    image = std::move(reuse);
    // Only where the last copy may have drawn holds anything.
    const platform::PixelRect old = image->drawnArea.value_or(platform::PixelRect{0, 0, width, height});
    const int x0 = std::clamp(old.x, 0, width), x1 = std::clamp(old.x + old.width, x0, width);
    for (int y = std::max(old.y, 0); y < std::min(old.y + old.height, height); ++y) {
      std::fill_n(image->bgra.data() + image->stride * static_cast<size_t>(y) + 4 * static_cast<size_t>(x0),
                  4 * static_cast<size_t>(x1 - x0), uint8_t{0});
    }
    image->drawnArea = platform::PixelRect{};
  } else {
    image = platform::makeImage(width, height);
  }
  image->identity = model->identity;
  image->generation = model->generation;
  image->premultiplied = model->premultiplied;
  const platform::PixelRect drawn =
      model->drawnArea.value_or(platform::PixelRect{0, 0, model->width, model->height});
  platform::PixelRect from{0, 0, model->width, model->height};
  platform::PixelRect to = previewDrawnArea(drawn, model->width, model->height, width, height);
  const int factor = model->width / width;
  if (factor * width == model->width && factor * height == model->height) {
    if (to.isEmpty()) {
      image->drawnArea = platform::PixelRect{};
      return image;
    }
    from = {to.x * factor, to.y * factor, to.width * factor, to.height * factor};
  }
  if (libyuv::ARGBScale(model->pixel(from.x, from.y), static_cast<int>(model->stride), from.width, from.height,
                        image->bgra.data() + image->stride * static_cast<size_t>(to.y) + 4 * static_cast<size_t>(to.x),
                        static_cast<int>(image->stride), to.width, to.height, libyuv::kFilterBox) != 0) {
    return model;
  }
  image->drawnArea = to;
  return image;
}

platform::ImageRef PreviewModelCopies::at(const platform::ImageRef& model, int width, int height) {
  std::shared_ptr<platform::Image>* slot = nullptr;
  for (auto& image : images_) {
    if (!image || image.use_count() == 1) {
      slot = &image;
      break;
    }
  }
  if (!slot) {
    return previewModelAt(model, width, height); // every copy still held: a fresh one, not kept
  }
  platform::ImageRef copy = previewModelAt(model, width, height, std::move(*slot));
  if (copy && copy != model) {
    *slot = std::const_pointer_cast<platform::Image>(copy);
  }
  return copy;
}

} // namespace lanternfly
