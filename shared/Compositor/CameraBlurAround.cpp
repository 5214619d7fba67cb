#include "shared/Compositor/CameraBlurAround.h"

#include <algorithm>
#include <cstring>

namespace lanternfly {

bool CameraBlurAround::blur(const platform::PixelBuffer& camera, bool mirror, float sigma,
                            const platform::PixelRect& hidden, platform::PixelBuffer& out) {
  const int w = out.width(), h = out.height();
  if (camera.width() != w || camera.height() != h || w < 2 || h < 2 || !(sigma > 0)) {
    return false;
  }
  // The crop is the whole camera at the output's size: sigma is in output
  // pixels as it is, and a strip's texels are the whole blur's when its
  // sides fall on the factor's grid.
  const int factor = CameraBlur::factorFor(sigma);
  if (w % factor != 0 || h % factor != 0) {
    return false;
  }
  const int x0 = std::clamp(hidden.x, 0, w), x1 = std::clamp(hidden.x + hidden.width, x0, w);
  const int y0 = std::clamp(hidden.y, 0, h), y1 = std::clamp(hidden.y + hidden.height, y0, h);
  if (x1 <= x0 || y1 <= y0) {
    return false;
  }
  const int reach = CameraBlur::reachFor(sigma);
  const auto upTo = [](int v, int grid, int limit) { return std::min(limit, (v + grid - 1) / grid * grid); };
  const auto downTo = [](int v, int grid) { return std::max(0, v / grid * grid); };
  // Each strip runs from the output's edge to past the blur's reach beyond
  // the pixels it shows; the side strips run the whole height, so that only
  // their inner edge is their own. The box average's vector loops round
  // differently from their plain tails, which take a row's last few texels
  // (under 16): the side strips' inner edges fall on 16 texels of the
  // camera's own columns (the other side's when mirrored), so that each
  // texel is made by the same loop as in the whole row.
  const int columnGrid = 16 * factor;
  const int top = upTo(y0 + reach, factor, h), bottom = downTo(y1 - reach, factor);
  // The camera's columns [0, shownFirst) and [shownLast, w) show beside the hole.
  const int shownFirst = mirror ? w - x1 : x0, shownLast = mirror ? w - x0 : x1;
  const int firstEnd = upTo(shownFirst + reach, columnGrid, w), lastStart = downTo(shownLast - reach, columnGrid);
  const platform::PixelRect leftShown{0, y0, x0, y1 - y0}, rightShown{x1, y0, w - x1, y1 - y0};
  struct Part {
    platform::PixelRect blurred, shown;
  };
  const Part parts[4] = {
      {{0, 0, w, top}, {0, 0, w, y0}},
      {{0, bottom, w, h - bottom}, {0, y1, w, h - y1}},
      {{mirror ? w - firstEnd : 0, 0, firstEnd, h}, mirror ? rightShown : leftShown},
      {{mirror ? 0 : lastStart, 0, w - lastStart, h}, mirror ? leftShown : rightShown},
  };
  size_t blurredPixels = 0;
  for (const Part& part : parts) {
    if (!part.shown.isEmpty()) {
      blurredPixels += static_cast<size_t>(part.blurred.width) * static_cast<size_t>(part.blurred.height);
    }
  }
  // Strips over half the frame save too little over the whole blur.
  if (2 * blurredPixels > static_cast<size_t>(w) * static_cast<size_t>(h)) {
    return false;
  }
  for (size_t i = 0; i < 4; ++i) {
    if (!parts[i].shown.isEmpty() &&
        !blurStrip(strips_[i], camera, mirror, sigma, parts[i].blurred, parts[i].shown, out)) {
      return false;
    }
  }
  return true;
}

bool CameraBlurAround::blurStrip(Strip& strip, const platform::PixelBuffer& camera, bool mirror, float sigma,
                                 const platform::PixelRect& part, const platform::PixelRect& shown,
                                 platform::PixelBuffer& out) {
  if (!strip.pixels || strip.pixels->width() != part.width || strip.pixels->height() != part.height) {
    strip.pixels = std::make_unique<platform::PixelBuffer>(part.width, part.height);
  }
  // Output columns [x, x + width) show the camera's own columns, or when
  // mirrored the same distance in from its other side.
  const float w = static_cast<float>(out.width()), h = static_cast<float>(out.height());
  const int cameraX = mirror ? out.width() - part.x - part.width : part.x;
  const CompositeGeometry::UVRect crop{static_cast<float>(cameraX) / w, static_cast<float>(part.y) / h,
                                       static_cast<float>(cameraX + part.width) / w,
                                       static_cast<float>(part.y + part.height) / h};
  if (!strip.blur.blur(camera, crop, mirror, sigma, *strip.pixels)) {
    return false;
  }
  for (int y = shown.y; y < shown.y + shown.height; ++y) {
    std::memcpy(out.row(y) + 4 * static_cast<size_t>(shown.x),
                strip.pixels->row(y - part.y) + 4 * static_cast<size_t>(shown.x - part.x),
                4 * static_cast<size_t>(shown.width));
  }
  return true;
}

} // namespace lanternfly
