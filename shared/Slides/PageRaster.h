#pragma once
// How a PDF page is rasterised into a target of W x H pixels: fitted inside
// the target with its aspect kept (enlarged or reduced), at
// scale = min(W / page width, H / page height) pixels per point, each side
// max(1, page side x scale rounded half away from zero). A raster of more
// than maxPixels is reduced (aspect kept) to fit that budget, so neither a
// page's size nor the size asked for can make one page image hold more
// memory than a deck ever needs.
//
// A plain value; the function is pure.

#include <optional>

#include "platform/pdf/PdfDocument.h"
#include "shared/Slides/PixelSize.h"

namespace lanternfly {

struct PageRaster {
  int width = 0;
  int height = 0;
  double scale = 0; // pixels per point

  // 4096 x 4096: four times a 4K frame, 64 MB at four bytes a pixel.
  static constexpr double maxPixels = 4096.0 * 4096.0;

  // Nothing when the page has no area, the target has no area, either is not
  // finite, or a side would exceed what an image surface can hold.
  static std::optional<PageRaster> fitting(platform::PdfPageSize page, PixelSize target);

  friend bool operator==(const PageRaster&, const PageRaster&) = default;
};

} // namespace lanternfly
