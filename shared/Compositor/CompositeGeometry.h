#pragma once
// The vertex data and matrices the composite pass hands to its draws,
// computed on the CPU for every draw. Clip space runs -1..+1 with +y up; u
// runs 0 (left column) to 1 (right), v 0 (top row) to 1 (bottom); a quad is
// four vertices of x, y, u, v in triangle-strip order bottom-left,
// bottom-right, top-left, top-right; matrices are 4x4 floats by columns,
// applied as matrix x (x, y, 0, 1). Mirroring (m = -1) negates x positions.
//
// Pure functions; call from any thread.

#include <array>
#include <optional>

#include "shared/Compositor/CompositionMode.h"

namespace lanternfly::CompositeGeometry {

using Quad = std::array<float, 16>;
using Matrix = std::array<float, 16>;

// Camera covering the whole frame, centre-cropped; mirror swaps u.
Quad cameraFillQuad(int cameraWidth, int cameraHeight, int outWidth, int outHeight, bool mirror);

// Slide content covering the frame (swap layout): fill crops, fit letterboxes.
// v follows the slide's origin; u is never flipped.
Quad swapContentQuad(int slideWidth, int slideHeight, int outWidth, int outHeight, SwapFillMode fillMode,
                     bool originTopLeft);

// Whole-frame quad of the 3D layer; mirror swaps u.
Quad fullFrameQuadFlippingU(bool mirror);
// Whole-frame quad of the caption; v follows its origin, never mirrored.
Quad fullFrameQuadFlippingV(bool originTopLeft);
// Fixed whole-frame quads: the two-hand dots (v = 0 at the top) and the
// darkening veil (v = 0 at the bottom).
Quad twoHandDotsQuad();
Quad veilQuad();

// A rectangle in normalised texture or frame coordinates (0..1, v = 0 at the top).
struct UVRect {
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

// The part of the camera picture that cameraFillQuad shows (centred).
UVRect cameraFillCrop(int cameraWidth, int cameraHeight, int outWidth, int outHeight);

// The camera texture coordinates that the camera layer, cropped to `crop`,
// draws over the frame box `box`; mirror swaps u.
UVRect cameraRectUnder(const UVRect& box, const UVRect& crop, bool mirror);

// An axis-aligned rectangle in clip space.
struct ClipRect {
  float x0 = -1, y0 = -1, x1 = 1, y1 = 1;
};

// The part of an axis-aligned whole-frame quad that covers `rect`, with the
// texture coordinates the whole quad has there: drawing it gives the same
// pixels inside `rect` as drawing the whole quad.
Quad subQuad(const Quad& wholeFrame, ClipRect rect);

// Where a whole-frame quad shows the texture rectangle u0..u1 x v0..v1.
ClipRect clipRectShowing(const Quad& wholeFrame, float u0, float v0, float u1, float v1);

// The unit quad enlarged by `pad` on every side; texture coordinates run 0..1
// over the unit quad and continue linearly into the margin.
Quad paddedQuad(bool flipV, bool flipU, float pad);

// Where the pane stands: its centre in frame units (-0.5..0.5, +y up), its
// width as a fraction of the frame's, and its tilt in degrees.
struct PanePlacement {
  float positionX = 0;
  float positionY = 0;
  float scale = 0;
  float tiltXDegrees = 0; // positive: the top edge recedes
  float tiltYDegrees = 0; // positive, unmirrored: the right edge comes forward
  bool operator==(const PanePlacement&) const = default;
};

// Scales the padded quad to a pane of `aspect` (drawn texture's width /
// height), tilts it about its centre with a fixed perspective and moves it
// to its position. outAspect = outW / max(outH, 1).
Matrix slidePlacementMatrix(const PanePlacement& pane, bool mirror, float aspect, float outAspect);

// The pill-shaped bar hung under the pane's untilted bottom edge: a flat
// scale and translation, and the bar's width over height in pixels.
struct PinchBarGeometry {
  Matrix matrix;
  float barAspect;
};
PinchBarGeometry pinchBarGeometry(const PanePlacement& pane, bool mirror, int slideWidth, int slideHeight,
                                  float outAspect);

// Orthographic map from a stroke's authoring viewport (pixels, origin top
// left, +y down) to clip space; a stroke that `mirrorsWithCamera` (ink
// locked to the camera, or lying over the camera picture) is flipped on a
// mirrored composite.
Matrix strokeProjection(float viewportWidthPX, float viewportHeightPX, bool mirrorsWithCamera, bool mirror);

// Where the slide stands on one composite: the pane (full layout) or the
// whole frame, fitted or filled (swapped layout), and whether the composite
// is mirrored. A mirrored composite stands the pane at its mirrored place
// and never flips the slide's picture, so the slide reads the right way.
struct SlideOnFrame {
  bool swapped = false;
  SwapFillMode fillMode = SwapFillMode::fit; // swapped layout only
  PanePlacement pane;                        // full layout only
  bool mirror = false;
  float slideAspect = 16.0f / 9.0f; // slide texture width / height
  float outAspect = 16.0f / 9.0f;   // frame width / height
  bool operator==(const SlideOnFrame&) const = default;
};

// The slide's own rectangle (the unit quad, +y up) to clip space as that
// composite draws it.
Matrix slideMatrix(const SlideOnFrame& slide);

// Ink on the slide is kept in its authoring viewport where the slide, fitted
// whole and centred into the viewport, would show that point (on a 16:9
// slide: the slide's own pixels at 1920x1080). Drawn through the slide's
// placement on every composite, such ink stays on its point of the slide in
// every layout, through every move, mirrored or not; it reads the right way
// wherever the slide does. Depth is flattened so a tilted pane's ink is never
// clipped.
Matrix slideInkProjection(float viewportWidthPX, float viewportHeightPX, const SlideOnFrame& slide);

// The inverse for a pointer: the authoring position on the slide of the
// composite's point (clipX, clipY) (+y up), and whether that point lies on
// the slide; none where the slide's plane does not reach (behind the eye).
struct SlideInkPoint {
  double x = 0, y = 0;
  bool onSlide = false;
  // Authoring pixels of the slide per pixel of the frame there: ink on the
  // slide drawn this much wider shows as wide as other ink would.
  double widthFactor = 1;
};
std::optional<SlideInkPoint> slideInkPointAt(double clipX, double clipY, float viewportWidthPX,
                                             float viewportHeightPX, const SlideOnFrame& slide);

// How one composite lays ink. Ink on the slide follows the slide (when the
// composite draws one) and takes the pane's opacity; other ink (locked to
// the camera, or drawn over the camera picture or a 3D model) flips with a
// mirrored composite, as the camera and the 3D layer do.
struct InkPlacement {
  bool mirror = false;
  bool swapped = false; // the swapped layout (its camera pane never moves when mirrored)
  std::optional<SlideOnFrame> slide; // none: no slide shows, nor its ink
  float slideOpacity = 1;
  bool operator==(const InkPlacement&) const = default;
};
// The projection of a stroke in that placement; none when it is not drawn.
std::optional<Matrix> inkProjection(float viewportWidthPX, float viewportHeightPX, bool cameraLocked, bool onSlide,
                                    const InkPlacement& placement);

} // namespace lanternfly::CompositeGeometry
