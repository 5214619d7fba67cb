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
// locked to the camera, or lying over a 3D model) is flipped on a mirrored
// composite. `shiftX` (frame widths) moves the stroke sideways after that.
Matrix strokeProjection(float viewportWidthPX, float viewportHeightPX, bool mirrorsWithCamera, bool mirror,
                        float shiftX = 0);

// How far ink that is not locked to the camera moves sideways on a
// composite, in frame widths. Such ink belongs to the slide, in the frame as
// composed unmirrored; a mirrored composite stands the slide pane at -x
// instead of x (its picture unmirrored), so the ink moves with the pane and
// stays over the same spot of the slide. Zero when the composite is not
// mirrored or shows no slide pane (no slide, or the swapped layout, whose
// full-frame slide is never mirrored).
float slideInkShift(float paneX, bool mirror, bool slidePaneShown);

// How ink that is not locked to the camera lies on a composite. With a
// slide it belongs to the slide (moved with a mirrored pane, see
// slideInkShift). With a 3D model and no slide, or a slide faded out
// (`slideShows` false), it belongs to the model, whose layer a mirrored
// composite flips with the camera: the ink flips with it and stays over the
// same part of the model and of the camera picture, not over a pane nobody
// sees.
struct FreeInkPlacement {
  bool mirrored = false; // flipped with a mirrored composite
  float shiftX = 0;      // frame widths sideways, after any flip
  bool operator==(const FreeInkPlacement&) const = default;
};
FreeInkPlacement freeInkPlacement(float paneX, bool mirror, bool slide, bool slideShows, bool swapped,
                                  bool model3D);

} // namespace lanternfly::CompositeGeometry
