#pragma once
// Where the slide pane stands, how wide it is and how far it is shown: the
// value the appearance driver animates, that keys, mouse, pinch and the
// session store set and read, and that the compositor draws from.
//
// Frame units: the output frame spans -0.5...+0.5 on both axes, (0, 0) at its
// centre, +x right and +y up in the frame as composed without mirroring (a
// mirrored frame negates x, so a negative x lies on the right of it).
//
// A plain value (copy it freely between threads), compared exactly on all
// four numbers.

#include "shared/Motion/Float2.h"

namespace zeph {
struct Layer;
struct Position;
} // namespace zeph

namespace lanternfly {

struct OverlayTransform {
  Float2 position;      // centre of the pane, frame units
  float scale = 0;      // pane width / frame width (0.36 = 36 %); the height follows the slide's aspect
  float visibility = 0; // 0 hidden ... 1 shown; folded into opacity and blur by the driver

  constexpr OverlayTransform() = default;
  constexpr OverlayTransform(Float2 position, float scale, float visibility)
      : position(position), scale(scale), visibility(visibility) {}

  // The pane that shows a ZEPH layer's placement. With a position (x, y
  // across -1...+1 of the frame, z 0 far...1 near): centre (x/2, y/2), width
  // scaleForDepth(z). Otherwise the pane's centre sits on the anchor's grid
  // point (the frame's corner, edge midpoint or centre; centre when absent)
  // at the depth's width (near 0.65, mid 0.36, far 0.18; mid when absent).
  // Visibility 0 for a hidden layer, else 1. The canvas aspect does not enter.
  OverlayTransform(const zeph::Layer& layer, float canvasAspect);

  // This pane as a ZEPH position: (2x, 2y, depthForScale(scale)), so a
  // position read from a layer converts back to itself.
  zeph::Position zephPosition() const;

  // Where the pane starts: the upper-right place of a 16:9 slide on a 16:9
  // frame at width 0.36 with padding 0.0125, rounded to four decimals.
  static const OverlayTransform day4Default;

  // The pane in the upper-right corner (the left of an unmirrored frame, which
  // is the right of the mirrored picture): its outer edge `paddingFraction`
  // frame widths from the side, its top edge the same number of pixels below
  // the top. Aspects are width / height; slide aspects below 0.01 count as 0.01.
  static OverlayTransform upperRight(float slideAspect, float canvasAspect, float scale, float paddingFraction);
  // Position (0, 0) at `scale`, shown; the aspects do not enter.
  static OverlayTransform centered(float slideAspect, float canvasAspect, float scale);

  // Pane width for a layer depth z (0 far, 0.5 middle, 1 near): two straight
  // pieces through (0, 0.18), (0.5, 0.36) and (1, 0.65); not clamped, values
  // outside extrapolate along the nearer piece.
  static float scaleForDepth(float z);
  // The inverse of scaleForDepth (not clamped either).
  static float depthForScale(float scale);

  friend bool operator==(const OverlayTransform&, const OverlayTransform&) = default;
};

inline constexpr OverlayTransform OverlayTransform::day4Default{{-0.3075f, 0.2978f}, 0.36f, 1.0f};

} // namespace lanternfly
