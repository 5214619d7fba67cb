/*
 * Makes a preview-sized copy of a render on the CPU. One function maps the drawn rect into the
 * copy; the next derives the matching source rect, picks the image to write into and the memory to
 * read from, and runs a single box-filter scale between them. The kept-images class only adds a
 * recycled destination. Whatever cannot be scaled comes back as the original render, so callers
 * must accept a result of another size.
 */
#include "Lanternfly/FramePump/PreviewModel.h"

#include <algorithm>
#include <vector>

#include <libyuv/scale_argb.h>

namespace lanternfly {

platform::PixelRect previewDrawnArea(const platform::PixelRect& drawn, int modelWidth, int modelHeight,
                                     int width, int height) {
  // A width of 0 gives factor 0 and the whole-copy answer instead of a division by zero. 1920x1080
  // to 960x540 gives 2 and passes; 1920 to 1000 gives 1, and 1 * 1000 is not 1920, so the whole
  // copy is used.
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
  // Rounds the far edges up as x0 and y0 round down, so no drawn pixel is cut off. With factor 2,
  // x 3 and width 4: right is 7, x0 is 1, x1 is 4, which covers render columns 2 to 7.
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
  const platform::PixelRect drawn =
      model->drawnArea.value_or(platform::PixelRect{0, 0, model->width, model->height});
  const platform::PixelRect to = previewDrawnArea(drawn, model->width, model->height, width, height);
  platform::PixelRect from{0, 0, model->width, model->height};
  // Without a whole factor `to` is the whole copy and `from` stays the whole render, so the two
  // rects still show the same content.
  const int factor = model->width / width;
  if (factor * width == model->width && factor * height == model->height) {
    from = {to.x * factor, to.y * factor, to.width * factor, to.height * factor};
  }
  // The copy holds where the model drew and nothing else.
  std::shared_ptr<platform::Image> image;
  if (reuse && reuse->width == width && reuse->height == height) {
    image = std::move(reuse);
    platform::holdArea(*image, to);
  } else {
    image = platform::makeImageHolding(width, height, to);
  }
  image->identity = model->identity;
  image->generation = model->generation;
  image->premultiplied = model->premultiplied;
  image->drawnArea = to;
  // Nothing was drawn, so there is nothing to scale; the copy still goes out with its identity and
  // an empty drawn area.
  if (to.isEmpty()) {
    return image;
  }
  // Read in place where the model holds every pixel scaled; else from a
  // copy with the clear pixels it does not hold filled in.
  const platform::PixelRect held = model->heldArea();
  const uint8_t* source = nullptr;
  size_t sourceStride = 0;
  // Declared outside the branch because `source` may point into it until the scale has run.
  std::vector<uint8_t> filled;
  if (from.x >= held.x && from.y >= held.y && from.x + from.width <= held.x + held.width &&
      from.y + from.height <= held.y + held.height) {
    source = model->pixel(from.x, from.y);
    sourceStride = model->stride;
  } else {
    sourceStride = 4 * static_cast<size_t>(from.width);
    filled.resize(sourceStride * static_cast<size_t>(from.height));
    platform::readPixels(*model, from, filled.data(), sourceStride);
    source = filled.data();
  }
  // The destination starts at the first byte of the image's storage, not at an offset for `to`:
  // the image was made to hold just that area.
  if (libyuv::ARGBScale(source, static_cast<int>(sourceStride), from.width, from.height, image->bgra.data(),
                        static_cast<int>(image->stride), to.width, to.height, libyuv::kFilterBox) != 0) {
    return model;
  }
  return image;
}

platform::ImageRef PreviewModelCopies::at(const platform::ImageRef& model, int width, int height) {
  // These cases hand the model straight back, so no kept image is taken for them.
  if (!model || width <= 0 || height <= 0 || (model->width == width && model->height == height)) {
    return previewModelAt(model, width, height);
  }
  return previewModelAt(model, width, height, images_.take(width, height, {}));
}

} // namespace lanternfly
