#include "platform/gl/ImageTextureCache.h"

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lanternfly::platform {

bool isUploadable(const Image& image) {
  // An image that holds nothing is all clear.
  return image.width > 0 && image.height > 0 && image.holdsItsArea();
}

namespace {

// Replaces `area` of `texture` with the same place of `image`, which holds
// only part of its pixels: the rest goes up as transparent black.
bool uploadPartlyHeld(BgraTexture& texture, const Image& image, PixelRect area) {
  const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
  const int x1 = std::min(area.x + area.width, image.width), y1 = std::min(area.y + area.height, image.height);
  if (x1 <= x0 || y1 <= y0) {
    return static_cast<bool>(texture);
  }
  area = {x0, y0, x1 - x0, y1 - y0};
  std::vector<uint8_t> pixels(4 * static_cast<size_t>(area.width) * static_cast<size_t>(area.height));
  readPixels(image, area, pixels.data(), 4 * static_cast<size_t>(area.width));
  return texture.uploadArea(pixels.data(), 4 * static_cast<size_t>(area.width), area.x, area.y, area.width,
                            area.height);
}

} // namespace

const BgraTexture* ImageTextureCache::textureFor(const ImageRef& image) {
  if (!image) {
    return nullptr;
  }
  auto found = entries_.find(image->identity);
  if (found != entries_.end() && found->second.texture && found->second.generation == image->generation) {
    found->second.idleFrames = 0;
    found->second.textureIdleFrames = 0;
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
  entry.textureIdleFrames = 0;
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
    uploaded = image->held ? uploadPartlyHeld(entry.texture, *image, both)
                           : entry.texture.upload(image->bgra.data(), image->stride, both.x, both.y, both.width,
                                                  both.height);
  } else if (sameSize) {
    uploaded = image->held ? uploadPartlyHeld(entry.texture, *image, {0, 0, image->width, image->height})
                           : entry.texture.upload(image->bgra.data(), image->stride);
  }
  if (!uploaded && image->held) {
    entry.texture = BgraTexture::create(image->width, image->height);
    if (entry.texture && !uploadPartlyHeld(entry.texture, *image, {0, 0, image->width, image->height})) {
      entry.texture = BgraTexture();
    }
  } else if (!uploaded) {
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

namespace {

// Alpha tests over the pixels [from, to) of one row, sixteen pixels a step
// where the processor allows: a rendered layer is mostly clear, and reading
// it a byte at a time cost more than drawing it.
#if defined(__SSE2__)
inline __m128i coverageAlphaOf(const uint8_t* p) {
  return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}
#endif

// The first pixel in [from, to) whose alpha is not 0, or -1.
int firstNonClear(const uint8_t* row, int from, int to) {
  int x = from;
#if defined(__SSE2__)
  for (; x + 16 <= to; x += 16) {
    const uint8_t* p = row + 4 * static_cast<size_t>(x);
    const __m128i any = _mm_or_si128(_mm_or_si128(coverageAlphaOf(p), coverageAlphaOf(p + 16)),
                                     _mm_or_si128(coverageAlphaOf(p + 32), coverageAlphaOf(p + 48)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xFFFF) {
      break; // one of these sixteen: found below
    }
  }
#endif
  for (; x < to; ++x) {
    if (row[4 * static_cast<size_t>(x) + 3] != 0) {
      return x;
    }
  }
  return -1;
}

// The last pixel in [from, to) whose alpha is not 0, or -1.
int lastNonClear(const uint8_t* row, int from, int to) {
  int x = to;
#if defined(__SSE2__)
  for (; x - 16 >= from; x -= 16) {
    const uint8_t* p = row + 4 * static_cast<size_t>(x - 16);
    const __m128i any = _mm_or_si128(_mm_or_si128(coverageAlphaOf(p), coverageAlphaOf(p + 16)),
                                     _mm_or_si128(coverageAlphaOf(p + 32), coverageAlphaOf(p + 48)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xFFFF) {
      break;
    }
  }
#endif
  for (; x > from; --x) {
    if (row[4 * static_cast<size_t>(x - 1) + 3] != 0) {
      return x - 1;
    }
  }
  return -1;
}

// Whether every pixel in [from, to) is fully opaque.
bool allOpaque(const uint8_t* row, int from, int to) {
  int x = from;
#if defined(__SSE2__)
  const __m128i full = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; x + 16 <= to; x += 16) {
    const uint8_t* p = row + 4 * static_cast<size_t>(x);
    const __m128i all = _mm_and_si128(_mm_and_si128(coverageAlphaOf(p), coverageAlphaOf(p + 16)),
                                      _mm_and_si128(coverageAlphaOf(p + 32), coverageAlphaOf(p + 48)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(all, full)) != 0xFFFF) {
      return false;
    }
  }
#endif
  for (; x < to; ++x) {
    if (row[4 * static_cast<size_t>(x) + 3] != 255) {
      return false;
    }
  }
  return true;
}

} // namespace

ImageCoverage coverageOf(const Image& image) {
  // Outside a drawn area, and outside what the image holds, every pixel is
  // clear: only the rest is read.
  int fromX = 0, toX = image.width, fromY = 0, toY = image.height;
  if (image.drawnArea) {
    const PixelRect& a = *image.drawnArea;
    fromX = std::clamp(a.x, 0, image.width), toX = std::clamp(a.x + a.width, fromX, image.width);
    fromY = std::clamp(a.y, 0, image.height), toY = std::clamp(a.y + a.height, fromY, image.height);
  }
  const PixelRect held = image.heldArea();
  fromX = std::max(fromX, held.x), toX = std::max(std::min(toX, held.x + held.width), fromX);
  fromY = std::max(fromY, held.y), toY = std::max(std::min(toY, held.y + held.height), fromY);
  const bool whole = fromX == 0 && toX == image.width && fromY == 0 && toY == image.height;
  // Columns are counted from the first one held, where each row read starts.
  const int heldX = held.x;
  fromX -= heldX, toX -= heldX;
  const auto row = [&](int y) { return image.pixel(heldX, y); };
  ImageCoverage coverage;
  if (whole) {
    coverage.opaque = true;
    for (int y = fromY; y < toY && coverage.opaque; ++y) {
      coverage.opaque = allOpaque(row(y), fromX, toX);
    }
    if (coverage.opaque) {
      if (toX > fromX && toY > fromY) {
        coverage.visible = {heldX + fromX, fromY, toX - fromX, toY - fromY};
      }
      return coverage;
    }
  }
  // The first and the last rows that show anything, then, between them,
  // only the columns left and right of what the rows so far showed.
  int y0 = fromY;
  int x0 = -1;
  for (; y0 < toY && (x0 = firstNonClear(row(y0), fromX, toX)) < 0; ++y0) {
  }
  if (x0 < 0) {
    return coverage;
  }
  int x1 = lastNonClear(row(y0), x0, toX);
  int y1 = toY - 1;
  for (; y1 > y0; --y1) {
    const int first = firstNonClear(row(y1), fromX, toX);
    if (first >= 0) {
      x0 = std::min(x0, first);
      x1 = std::max(x1, lastNonClear(row(y1), first, toX));
      break;
    }
  }
  for (int y = y0 + 1; y < y1; ++y) {
    const int first = firstNonClear(row(y), fromX, x0);
    if (first >= 0) {
      x0 = first;
    }
    const int last = lastNonClear(row(y), x1 + 1, toX);
    if (last >= 0) {
      x1 = last;
    }
  }
  coverage.visible = {heldX + x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  return coverage;
}

ImageCoverage ImageTextureCache::coverageFor(const ImageRef& image) {
  if (!image || !isUploadable(*image)) {
    return {};
  }
  // An entry of its own when the image has no texture (yet): a layer made
  // on the CPU reads the coverage every frame and never needs the texture.
  Entry& entry = entries_[image->identity];
  entry.idleFrames = 0;
  if (entry.coverageGeneration != image->generation) {
    entry.coverage = coverageOf(*image);
    entry.coverageGeneration = image->generation;
  }
  return entry.coverage;
}

void ImageTextureCache::endFrame() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& entry = it->second;
    if (++entry.idleFrames > maxIdleFrames_) {
      it = entries_.erase(it);
      continue;
    }
    // Asked only for its coverage since: the GPU memory goes.
    if (entry.texture && ++entry.textureIdleFrames > maxIdleFrames_) {
      entry.texture = {};
      entry.drawnArea.reset();
    }
    ++it;
  }
}

} // namespace lanternfly::platform
