#pragma once
// Finds faces in a BGRA image.
//
// Boxes are normalised to the analysed image with the origin at the
// top-left corner (x right, y down), in the order the detector reports them.
//
// Threads: an instance is used by one thread at a time (the feed's vision
// queue); different instances are independent.

#include <vector>

#include "platform/PixelBuffer.h"

namespace lanternfly::platform {

struct DetectedFace {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  float score = 0; // 0...1; 1 for detectors without a score
};

class FaceDetector {
public:
  virtual ~FaceDetector() = default;
  // The faces in `image`. Throws VisionError when the image cannot be analysed.
  virtual std::vector<DetectedFace> detect(const PixelBuffer& image) = 0;
};

} // namespace lanternfly::platform
