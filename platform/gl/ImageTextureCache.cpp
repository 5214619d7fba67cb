#include "platform/gl/ImageTextureCache.h"

#include <algorithm>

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
  entry.hasCoverage = false;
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

ImageCoverage coverageOf(const Image& image) {
  int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
  bool opaque = true;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = image.bgra.data() + image.stride * static_cast<size_t>(y);
    int first = -1, last = -1;
    for (int x = 0; x < image.width; ++x) {
      uint8_t alpha = row[4 * x + 3];
      opaque = opaque && alpha == 255;
      if (alpha != 0) {
        first = first < 0 ? x : first;
        last = x;
      }
    }
    if (first < 0) {
      continue;
    }
    x0 = std::min(x0, first);
    x1 = std::max(x1, last);
    y0 = std::min(y0, y);
    y1 = y;
  }
  ImageCoverage coverage;
  coverage.opaque = opaque;
  if (x1 >= 0) {
    coverage.visible = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  }
  return coverage;
}

ImageCoverage ImageTextureCache::coverageFor(const ImageRef& image) {
  if (!image || !isUploadable(*image)) {
    return {};
  }
  auto found = entries_.find(image->identity);
  if (found == entries_.end() || found->second.generation != image->generation) {
    return coverageOf(*image);
  }
  Entry& entry = found->second;
  if (!entry.hasCoverage) {
    entry.coverage = coverageOf(*image);
    entry.hasCoverage = true;
  }
  return entry.coverage;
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
