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
  bool uploaded = false;
  if (sameSize && entry.drawnArea && image->drawnArea) {
    // What the new picture drew and what the old one left: everything else
    // is transparent black in both.
    const PixelRect& a = *entry.drawnArea;
    const PixelRect& b = *image->drawnArea;
    PixelRect both = a.isEmpty() ? b : a;
    if (!a.isEmpty() && !b.isEmpty()) {
      both.x = std::min(a.x, b.x), both.y = std::min(a.y, b.y);
      both.width = std::max(a.x + a.width, b.x + b.width) - both.x;
      both.height = std::max(a.y + a.height, b.y + b.height) - both.y;
    }
    uploaded = entry.texture.upload(image->bgra.data(), image->stride, both.x, both.y, both.width, both.height);
  } else if (sameSize) {
    uploaded = entry.texture.upload(image->bgra.data(), image->stride);
  }
  if (!uploaded) {
    entry.texture = BgraTexture::create(image->width, image->height, image->bgra.data(), image->stride);
  }
  entry.drawnArea = image->drawnArea;
  if (!entry.texture) {
    entries_.erase(image->identity);
    return nullptr;
  }
  ++uploads_;
  return &entry.texture;
}

ImageCoverage coverageOf(const Image& image) {
  int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
  // Outside a drawn area every pixel is clear: only the area is read.
  int fromX = 0, toX = image.width, fromY = 0, toY = image.height;
  bool opaque = true;
  if (image.drawnArea) {
    const PixelRect& a = *image.drawnArea;
    fromX = std::clamp(a.x, 0, image.width), toX = std::clamp(a.x + a.width, fromX, image.width);
    fromY = std::clamp(a.y, 0, image.height), toY = std::clamp(a.y + a.height, fromY, image.height);
    opaque = fromX == 0 && toX == image.width && fromY == 0 && toY == image.height;
  }
  for (int y = fromY; y < toY; ++y) {
    const uint8_t* row = image.bgra.data() + image.stride * static_cast<size_t>(y);
    int first = -1, last = -1;
    for (int x = fromX; x < toX; ++x) {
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
