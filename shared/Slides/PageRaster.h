#pragma once
// How a PDF page is rasterised into a target of W x H pixels: fitted inside
// the target with its aspect kept (enlarged or reduced), at
// scale = min(W / page width, H / page height) pixels per point, each side
// max(1, page side x scale rounded half away from zero).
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

  // Nothing when the page has no area, the target has no area, either is not
  // finite, or a side would exceed what an image surface can hold.
  static std::optional<PageRaster> fitting(platform::PdfPageSize page, PixelSize target);

  friend bool operator==(const PageRaster&, const PageRaster&) = default;
};

} // namespace lanternfly
