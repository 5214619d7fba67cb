#include "platform/gl/ImageTextureCache.h"

namespace lanternfly::platform {

namespace {

bool isUploadable(const Image& image) {
  return image.width > 0 && image.height > 0 && image.stride >= static_cast<size_t>(image.width) * 4 &&
         image.bgra.size() >= image.stride * static_cast<size_t>(image.height - 1) + static_cast<size_t>(image.width) * 4;
}

} // namespace

const BgraTexture* ImageTextureCache::textureFor(const ImageRef& image) {
  if (!image) {
    return nullptr;
  }
  auto found = entries_.find(image->identity);
  if (found != entries_.end() && found->second.generation == image->generation && found->second.texture) {
    found->second.idleFrames = 0;
    return &found->second.texture;
  }
  if (!isUploadable(*image)) {
    if (found != entries_.end()) {
      entries_.erase(found);
    }
    return nullptr;
  }
  Entry& entry = entries_[image->identity];
  entry.generation = image->generation;
  entry.idleFrames = 0;
  bool sameSize = entry.texture && entry.texture.width() == image->width && entry.texture.height() == image->height;
  bool uploaded = sameSize ? entry.texture.upload(image->bgra.data(), image->stride) : false;
  if (!uploaded) {
    entry.texture = BgraTexture::create(image->width, image->height, image->bgra.data(), image->stride);
  }
  if (!entry.texture) {
    entries_.erase(image->identity);
    return nullptr;
  }
  ++uploads_;
  return &entry.texture;
}

void ImageTextureCache::endFrame() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (++it->second.idleFrames > maxIdleFrames_) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

} // namespace lanternfly::platform
