/*
 * Samples a quarter circle for the grabbed corner, sized from the slide's width on screen. The
 * corner selects a quadrant and the side the bracket bulges to; radius, frame and points then all
 * follow from one length.
 */
#include "Lanternfly/Preview/Model/SlideCornerGlyph.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lanternfly::preview {

double SlideCornerGlyph::bracketRadius(double slideWidthPt) { return std::clamp(slideWidthPt * 0.025, 6.0, 14.0); }

SlideCornerGlyph::Shape SlideCornerGlyph::shape(SlideCorner corner, double slideWidthPt) {
  struct Arc {
    double sx, sy, startDegrees, endDegrees;
  };
  const Arc arc = [corner]() -> Arc {
    switch (corner) {
    case SlideCorner::topLeft:
      return {-1, -1, 180, 270};
    case SlideCorner::topRight:
      return {1, -1, 270, 360};
    case SlideCorner::bottomLeft:
      return {-1, 1, 90, 180};
    case SlideCorner::bottomRight:
      break;
    }
    return {1, 1, 0, 90};
  }();
  Shape out;
  const double L = bracketRadius(slideWidthPt);
  // Leaves one line width between the arc and the frame's edge: a slide 400 wide gives L 10, c
  // 11.75 and, for the top left corner, an arc centre at 12.75 whose leftmost point is at 2.75.
  const double c = 0.9 * L + 2.75;
  out.radius = L;
  out.frameSide = 2 * c;
  const double cx = c - 0.1 * L * arc.sx;
  const double cy = c - 0.1 * L * arc.sy;
  for (int i = 0; i <= arcSteps; ++i) {
    const double degrees = arc.startDegrees + (arc.endDegrees - arc.startDegrees) * i / arcSteps;
    const double theta = degrees * std::numbers::pi / 180;
    out.arc[static_cast<size_t>(i)] = {cx + L * std::cos(theta), cy + L * std::sin(theta)};
  }
  return out;
}

} // namespace lanternfly::preview
