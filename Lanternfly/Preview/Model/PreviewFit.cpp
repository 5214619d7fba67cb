/*
 * Compares two aspect ratios to find which side of the area the frame fills, then turns the
 * resulting scales into a centred rectangle.
 */
#include "Lanternfly/Preview/Model/PreviewFit.h"

#include <algorithm>

namespace lanternfly::preview {

PreviewFit PreviewFit::of(double areaWidth, double areaHeight, double frameWidth, double frameHeight) {
  const double viewAspect = areaWidth / std::max(areaHeight, 1.0);
  const double frameAspect = frameWidth / std::max(frameHeight, 1.0);
  // A 2000 x 1000 area (2.0) and a square frame (1.0) give sx 0.5, hence a rectangle 1000 wide at
  // x 500.
  if (viewAspect > frameAspect) {
    return {static_cast<float>(frameAspect / viewAspect), 1.0f};
  }
  return {1.0f, static_cast<float>(viewAspect / frameAspect)};
}

FitRect fitRect(double width, double height, const PreviewFit& fit) {
  const double w = width * fit.sx;
  const double h = height * fit.sy;
  return {(width - w) / 2, (height - h) / 2, w, h};
}

} // namespace lanternfly::preview
