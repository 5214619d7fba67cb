/*
 * Reuses image buffers by counting references: an image whose use_count() is 1 is held by kept_
 * alone and may be drawn into again.
 */
#include "platform/KeptImages.h"

namespace lanternfly::platform {

KeptImages::KeptImages(size_t count) : kept_(count) {}

std::shared_ptr<Image> KeptImages::take(int width, int height, const PixelRect& area) {
  for (std::shared_ptr<Image>& image : kept_) {
    if (image && image.use_count() == 1 && image->width == width && image->height == height) {
      holdArea(*image, area);
      return image;
    }
  }
  // No free image of this size: fill an empty slot or replace a free image of another size, so the
  // number of slots never grows.
  for (std::shared_ptr<Image>& image : kept_) {
    if (!image || image.use_count() == 1) {
      image = makeImageHolding(width, height, area);
      return image;
    }
  }
  // Every kept image still held: a fresh one, not kept.
  return makeImageHolding(width, height, area);
}

void KeptImages::clear() {
  for (std::shared_ptr<Image>& image : kept_) {
    image.reset();
  }
}

void KeptImages::releaseUnheld() {
  for (std::shared_ptr<Image>& image : kept_) {
    if (image && image.use_count() == 1) {
      image.reset();
    }
  }
}

size_t KeptImages::keptCount() const {
  size_t count = 0;
  for (const std::shared_ptr<Image>& image : kept_) {
    // An empty slot adds 0, a filled one 1.
    count += static_cast<bool>(image);
  }
  return count;
}

} // namespace lanternfly::platform
