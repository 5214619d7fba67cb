/*
 * Finds each row's longest opaque run, then grows a rectangle up and down from the row with the
 * widest one, for several narrowings of that run, and keeps the largest.
 */
#include "shared/Compositor/OpaqueArea.h"

#include <algorithm>
#include <vector>

namespace lanternfly {

platform::PixelRect opaqueArea(const platform::PixelBuffer& pixels) {
  const int w = pixels.width(), h = pixels.height();
  // Each row's longest run of opaque pixels: [start, end).
  struct Run {
    int start = 0, end = 0;
  };
  std::vector<Run> runs(static_cast<size_t>(std::max(h, 0)));
  int widest = -1;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = pixels.row(y);
    Run best, current;
    for (int x = 0; x < w; ++x) {
      if (row[4 * static_cast<size_t>(x) + 3] == 255) {
        // A gap since the last opaque pixel starts a new run; at x = 0 the initial end of 0
        // already matches, so start stays 0.
        if (current.end != x) {
          current.start = x;
        }
        current.end = x + 1;
        if (current.end - current.start > best.end - best.start) {
          best = current;
        }
      }
    }
    runs[static_cast<size_t>(y)] = best;
    if (best.end > best.start && (widest < 0 || best.end - best.start > runs[static_cast<size_t>(widest)].end -
                                                                           runs[static_cast<size_t>(widest)].start)) {
      widest = y;
    }
  }
  platform::PixelRect area;
  if (widest < 0) {
    return area;
  }
  const Run middle = runs[static_cast<size_t>(widest)];
  // A run [10, 20) is tried at insets 0, 1, 2 and 4, giving widths 10, 8, 6 and 2; inset 8 would
  // leave nothing.
  for (int inset = 0; 2 * inset < middle.end - middle.start; inset = inset == 0 ? 1 : 2 * inset) {
    const int x0 = middle.start + inset, x1 = middle.end - inset;
    const auto spans = [&](int y) {
      const Run& r = runs[static_cast<size_t>(y)];
      return r.start <= x0 && r.end >= x1;
    };
    int y0 = widest, y1 = widest + 1;
    while (y0 > 0 && spans(y0 - 1)) {
      --y0;
    }
    while (y1 < h && spans(y1)) {
      ++y1;
    }
    // Strict, so a tie keeps the smaller inset; widened before multiplying, as the product could
    // overflow int.
    if (static_cast<long long>(x1 - x0) * (y1 - y0) > static_cast<long long>(area.width) * area.height) {
      area = {x0, y0, x1 - x0, y1 - y0};
    }
  }
  return area;
}

} // namespace lanternfly
