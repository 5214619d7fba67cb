#pragma once
// The corner handle's glyph: a quarter-circle bracket hugging a slide
// corner, its radius following the slide's width on screen. Geometry only;
// the handle overlay draws it.
//
// Plain values; pure functions.

#include <array>

#include "Lanternfly/Preview/Model/SlideCorner.h"

namespace lanternfly::preview {

struct SlideCornerGlyph {
  static constexpr int arcSteps = 24;
  static constexpr double lineWidth = 2.75;
  static constexpr double strokeOpacity = 0.72;
  static constexpr double shadowOpacity = 0.32;
  static constexpr double shadowRadius = 3;
  static constexpr double shadowOffsetY = 1; // downward on screen
  static constexpr double changeSeconds = 0.12; // corner changes and fades, ease-out

  // Bracket radius L for a slide `slideWidthPt` wide: 2.5 % of it, 6...14.
  static double bracketRadius(double slideWidthPt);

  // The glyph for `corner`: a square frame of side 2c (c = 0.9 L + 2.75)
  // centred on the corner point; the arc's points in the frame's top-down
  // coordinates (angles clockwise on screen from +x), from the start angle
  // to the end angle in 24 equal steps, about a centre pulled 0.1 L toward
  // the inside of the slide on both axes.
  struct Shape {
    double radius = 0;    // L
    double frameSide = 0; // 2c
    std::array<PreviewPoint, arcSteps + 1> arc{};
  };
  static Shape shape(SlideCorner corner, double slideWidthPt);
};

} // namespace lanternfly::preview
