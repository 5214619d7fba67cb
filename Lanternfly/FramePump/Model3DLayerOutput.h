#pragma once
// The compositor setters the 3D-model slide drives: the 3D layer's texture
// and its finishing. The pump forwards them to its compositor; tests record
// them.
//
// Thread contract: called on the main thread (and, for the texture, on the
// 3D renderer's queue); implementations must be thread-safe.

#include "platform/ImageRef.h"

namespace lanternfly {

class Model3DLayerOutput {
public:
  virtual ~Model3DLayerOutput() = default;

  // Whether a compositor is up (the pump has started).
  virtual bool hasCompositor() const = 0;
  virtual void setSpatialTexture(platform::ImageRef texture) = 0;
  virtual void setSpatialOpacity(float opacity) = 0;
  virtual void setSpatialBackgroundBlurSigma(float sigma) = 0;
  virtual void setSpatialLevelMatch(float blackFloor, float whiteCeiling, float strength) = 0;
  virtual void setSpatialLightWrap(float width, float strength) = 0;
  virtual void setSpatialUnderlayBlurSigma(float sigma) = 0;
  virtual void setSpatialEdgeSoftness(float amount) = 0;
};

} // namespace lanternfly
