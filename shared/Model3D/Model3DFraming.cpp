#include "shared/Model3D/Model3DFraming.h"

#include <algorithm>

namespace lanternfly {

using model3d::Vec3;

std::optional<Model3DFraming> Model3DFraming::fromBounds(Vec3 min, Vec3 max) {
  const Vec3 extents = max - min;
  if (extents[0] < emptyExtent && extents[1] < emptyExtent && extents[2] < emptyExtent) {
    return std::nullopt;
  }
  Model3DFraming framing;
  const float diagonal = model3d::length(extents);
  framing.loadScaleNormalization = 0.5f / std::max(0.5f * diagonal, 0.001f);
  // The bounds again once scaled: a uniform scale scales the diagonal and the centre.
  const float s = framing.loadScaleNormalization;
  framing.boundingSphereRadius = std::max(0.5f * diagonal * s, 0.001f);
  const Vec3 centre = (min + max) * 0.5f;
  framing.entityRestPosition = centre * -s;
  framing.boundingSphereCenter = {0, 0, 0};
  return framing;
}

float Model3DFraming::cameraDistance() const {
  // Single precision, in this order: the distance was tuned with these factors.
  return boundingSphereRadius * 2.5f * 1.8311209678649902f / 0.72f;
}

Vec3 Model3DFraming::cameraPosition() const {
  const float dist = cameraDistance();
  return boundingSphereCenter + Vec3{0, dist * 0.42261827f, dist * 0.90630776f};
}

} // namespace lanternfly
