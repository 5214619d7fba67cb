/*
 * Turns a page size in points and a target in pixels into whole raster sides and their scale,
 * refusing unusable sizes before any conversion to int.
 */
#include "shared/Slides/PageRaster.h"

#include <algorithm>
#include <cmath>

namespace lanternfly {

namespace {
bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }
} // namespace

std::optional<PageRaster> PageRaster::fitting(platform::PdfPageSize page, PixelSize target) {
  if (!positiveFinite(page.width) || !positiveFinite(page.height) || !positiveFinite(target.width) ||
      !positiveFinite(target.height)) {
    return std::nullopt;
  }
  double scale = std::min(target.width / page.width, target.height / page.height);
  double width = std::max(1.0, std::round(page.width * scale));
  double height = std::max(1.0, std::round(page.height * scale));
  constexpr double maxSide = platform::PdfDocument::maxImageSide;
  // Finite inputs can still divide to infinity or zero, so the scale is tested too.
  if (!positiveFinite(scale) || width > maxSide || height > maxSide) {
    return std::nullopt;
  }
  // A 1024 x 1024 page at scale 8 that passes the side check has four times maxPixels: the scale
  // is multiplied by sqrt(1/4) to 4, giving 4096 x 4096.
  if (width * height > maxPixels) {
    // Rounding down keeps the reduced raster inside the budget.
    scale *= std::sqrt(maxPixels / (page.width * scale * page.height * scale));
    width = std::max(1.0, std::floor(page.width * scale));
    height = std::max(1.0, std::floor(page.height * scale));
  }
  return PageRaster{static_cast<int>(width), static_cast<int>(height), scale};
}

} // namespace lanternfly
