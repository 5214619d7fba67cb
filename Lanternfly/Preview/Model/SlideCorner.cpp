/*
 * Places the slide's corners on the preview, picks the one a pointer can grab, and turns a corner
 * drag back into scale and position. A drag builds one ResizeAnchor from the transform at the
 * press; each pointer then goes through scaleForPointer, and the scale it returns goes through
 * position. Both work from the anchor's start values rather than the last step's, so rounding does
 * not add up during a drag.
 */
#include "Lanternfly/Preview/Model/SlideCorner.h"

#include <algorithm>
#include <cmath>

namespace lanternfly::preview {

namespace {

struct HalfSize {
  double w;
  double h;
};

// Half extents as fractions of the view. The pane's width follows the scale alone and its height
// the slide's aspect: scale 0.4 at 4:3 gives 0.2 and 0.4 * 1.7778 / 2.6667 = 0.267. The 0.01 floor
// keeps an aspect of 0 from dividing by zero.
HalfSize halfSize(float scale, float slideAspect) {
  const double s = scale;
  return {s / 2, s * static_cast<double>(canvasAspect) / (2 * std::max(static_cast<double>(slideAspect), 0.01))};
}

} // namespace

SlideCornerPoints slideCornerPoints(const OverlayTransform& transform, PreviewSize viewSize, float slideAspect,
                                    bool mirrored) {
  const HalfSize half = halfSize(transform.scale, slideAspect);
  const double W = viewSize.width;
  const double H = viewSize.height;
  const double cx = (0.5 + mirrorSign(mirrored) * transform.position.x) * W;
  const double cy = (0.5 + static_cast<double>(transform.position.y)) * H;
  const double dx = half.w * W;
  const double dy = half.h * H;
  // Corners are named as seen on screen: mirroring moves the centre but does not swap left and
  // right. Callers index this array by SlideCorner, so the order must match the enum.
  return {{{SlideCorner::topLeft, {cx - dx, cy + dy}},
           {SlideCorner::topRight, {cx + dx, cy + dy}},
           {SlideCorner::bottomLeft, {cx - dx, cy - dy}},
           {SlideCorner::bottomRight, {cx + dx, cy - dy}}}};
}

std::optional<SlideCorner> nearestCornerInReach(const SlideCornerPoints& corners, PreviewPoint pointer) {
  std::optional<SlideCorner> best;
  double bestDistance = 0;
  for (const auto& [corner, point] : corners) {
    const double d = std::hypot(point.x - pointer.x, point.y - pointer.y);
    // The strict comparison keeps the earlier corner on a tie.
    if (d <= cornerReach && (!best || d < bestDistance)) {
      best = corner;
      bestDistance = d;
    }
  }
  return best;
}

float rubberBand(float value, float lower, float upper, float band) {
  // Must come before the divisions by band below.
  if (band <= 0) {
    return std::clamp(value, lower, upper);
  }
  if (value < lower) {
    return lower - band * (1 - 1 / (1 + 0.55f * (lower - value) / band));
  }
  if (value > upper) {
    // Starts with slope 0.55 at the limit and flattens out: 1.5 against a limit of 1.4 with band
    // 0.05 gives 1.4 + 0.05 * (1 - 1 / 2.1) = 1.426.
    return upper + band * (1 - 1 / (1 + 0.55f * (value - upper) / band));
  }
  return value;
}

ResizeAnchor::ResizeAnchor(SlideCorner corner, const OverlayTransform& transform, float slideAspect, bool mirrored)
    : grabbedCorner(corner), initialScale(transform.scale), mirror(mirrorSign(mirrored)) {
  const HalfSize half = halfSize(transform.scale, slideAspect);
  const double cx = mirror * transform.position.x;
  const double cy = transform.position.y;
  // Signs of the grabbed corner's offset from the centre; O is opposite.
  const double sx = (corner == SlideCorner::topLeft || corner == SlideCorner::bottomLeft) ? -1 : 1;
  const double sy = (corner == SlideCorner::topLeft || corner == SlideCorner::topRight) ? 1 : -1;
  grabbedInPreviewCF = {cx + sx * half.w, cy + sy * half.h};
  oppositeInPreviewCF = {cx - sx * half.w, cy - sy * half.h};
  const double gx = grabbedInPreviewCF.x - oppositeInPreviewCF.x;
  const double gy = grabbedInPreviewCF.y - oppositeInPreviewCF.y;
  const double squared = gx * gx + gy * gy;
  diagonalLength = std::sqrt(squared);
  // A pane of scale 0 has no diagonal, and dividing by its length would give NaN.
  diagonalUnit = squared > 0 ? PreviewPoint{gx / diagonalLength, gy / diagonalLength} : PreviewPoint{1, 0};
}

// Scales G about O and takes the midpoint as the new centre. With O (0, -0.1), G (0.4, 0.3) and
// the scale doubled, G moves to (0.8, 0.7) and the centre to (0.4, 0.3), which is x -0.4 when
// mirrored. Once an axis is clamped, O no longer stays fixed on it.
Float2 ResizeAnchor::position(float scale) const {
  const double k = static_cast<double>(scale) / std::max(static_cast<double>(initialScale), 0.0001);
  const PreviewPoint& o = oppositeInPreviewCF;
  const double gx = o.x + (grabbedInPreviewCF.x - o.x) * k;
  const double gy = o.y + (grabbedInPreviewCF.y - o.y) * k;
  const double mx = (gx + o.x) / 2;
  const double my = (gy + o.y) / 2;
  return {static_cast<float>(std::clamp(mirror * mx, -1.0, 1.0)), static_cast<float>(std::clamp(my, -1.0, 1.0))};
}

float ResizeAnchor::scaleForPointer(PreviewPoint q) const {
  // Negative when the pointer has crossed O; the floor below then keeps the scale positive.
  const double along = (q.x - oppositeInPreviewCF.x) * diagonalUnit.x + (q.y - oppositeInPreviewCF.y) * diagonalUnit.y;
  const float ratio = static_cast<float>(std::max(along / diagonalLength, 0.0001));
  return rubberBand(ratio * initialScale, minimumSlideScale, maximumSlideScale, resizeRubberBand);
}

} // namespace lanternfly::preview
