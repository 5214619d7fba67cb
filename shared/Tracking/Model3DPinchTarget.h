#pragma once
// What the 3D-model pinch adapter needs of the shown 3D model: its pose and
// the four pose operations. The 3D-model source implements it; the pose
// operations keep the model's own limits (scale 0.1...10, yaw wrapped into
// [0, 2 pi), pitch clamped to +-pi/2).
//
// Called on the main thread only, like every pose change of the model.

#include "document-format/Placement.h"

namespace lanternfly {

class Model3DPinchTarget {
public:
  virtual ~Model3DPinchTarget() = default;

  virtual zeph::Position position() const = 0; // normalised canvas units, x and y -1...1, z 0 far...1 near
  virtual double scale() const = 0;            // the model's size factor
  virtual double rotationYRadians() const = 0; // yaw
  virtual double rotationXRadians() const = 0; // pitch

  virtual void setPosition(const zeph::Position& position) = 0;
  // scale = clamp(scale * factor) into 0.1...10.
  virtual void scaleBy(double factor) = 0;
  // yaw = (yaw + radians) wrapped into [0, 2 pi).
  virtual void rotateYBy(double radians) = 0;
  // pitch = (pitch + radians) clamped into -pi/2...pi/2.
  virtual void rotateXBy(double radians) = 0;
};

} // namespace lanternfly
