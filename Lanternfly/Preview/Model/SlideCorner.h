#pragma once
// The slide's four corners on the live preview and the geometry of a corner
// drag, shared by the preview's hit test, its hover feedback and the corner
// handles so that handles and hit areas coincide.
//
// Preview coordinates: view points with the origin at the bottom-left and y
// upward, W x H the view's size. The centred frame puts (0, 0) at the view's
// centre and spans -0.5...0.5 on both axes. A pane at position (x, y) with
// scale s has its centre at centred (m x, y), where m is -1 while the preview
// is mirrored and +1 while it is not (the compositor negates x positions of a
// mirrored frame); its half-width is s/2 and its half-height
// s * (16/9) / (2 * max(aspect, 0.01)).
//
// Plain values and pure functions; main thread by use, safe anywhere.

#include <array>
#include <optional>

#include "shared/Motion/OverlayTransform.h"

namespace lanternfly::preview {

enum class SlideCorner { topLeft, topRight, bottomLeft, bottomRight };
inline constexpr std::array<SlideCorner, 4> allSlideCorners{SlideCorner::topLeft, SlideCorner::topRight,
                                                            SlideCorner::bottomLeft, SlideCorner::bottomRight};

struct PreviewPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const PreviewPoint&, const PreviewPoint&) = default;
};

struct PreviewSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const PreviewSize&, const PreviewSize&) = default;
};

// The canvas aspect 16/9 as the single-precision value the geometry uses.
inline constexpr float canvasAspect = 1.7777778f;
// How far from a corner a pointer still grabs it, in view points.
inline constexpr double cornerReach = 36.0;

// -1 on a mirrored preview, +1 on an unmirrored one.
inline double mirrorSign(bool mirrored) { return mirrored ? -1.0 : 1.0; }

struct SlideCornerPoint {
  SlideCorner corner;
  PreviewPoint point; // view points
};
using SlideCornerPoints = std::array<SlideCornerPoint, 4>;

// The four corners in SlideCorner order.
SlideCornerPoints slideCornerPoints(const OverlayTransform& transform, PreviewSize viewSize, float slideAspect,
                                    bool mirrored);

// The corner within `cornerReach` of `pointer`: the nearest one, the earlier
// corner on a tie; none when no corner is in reach.
std::optional<SlideCorner> nearestCornerInReach(const SlideCornerPoints& corners, PreviewPoint pointer);

// A soft limit: inside [lower, upper] the value itself; beyond a limit it
// approaches limit +/- band without reaching it. A band <= 0 clamps.
float rubberBand(float value, float lower, float upper, float band);

// What a corner drag keeps from its start: the grabbed corner G and the
// opposite corner O in the centred frame (O stays fixed), the unit diagonal
// from O to G ((1, 0) when they coincide), its length (may be 0), the pane's
// scale and the mirror sign at the start.
struct ResizeAnchor {
  SlideCorner grabbedCorner = SlideCorner::topLeft;
  PreviewPoint grabbedInPreviewCF;
  PreviewPoint oppositeInPreviewCF;
  PreviewPoint diagonalUnit{1, 0};
  double diagonalLength = 0;
  float initialScale = 0;
  double mirror = -1;

  ResizeAnchor(SlideCorner corner, const OverlayTransform& transform, float slideAspect, bool mirrored);

  // The pane position that keeps O fixed at `scale`, each axis clamped to +/-1.
  Float2 position(float scale) const;
  // The scale for a pointer at centred point q: its projection onto the
  // diagonal through O, as a multiple of the start scale (at least 0.0001 of
  // it), soft-limited to 0.25...1.4 with a band of 0.05.
  float scaleForPointer(PreviewPoint q) const;
};

// The scale limits of a corner drag and of magnify and scroll.
inline constexpr float minimumSlideScale = 0.25f;
inline constexpr float maximumSlideScale = 1.4f;
inline constexpr float resizeRubberBand = 0.05f;

} // namespace lanternfly::preview
