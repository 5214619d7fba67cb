#pragma once
// Finds faces in a BGRA image.
//
// Boxes are normalised to the analysed image with the origin at the
// top-left corner (x right, y down), in the order the detector reports them.
//
// Threads: an instance is used by one thread at a time (the feed's vision
// queue); different instances are independent.

#include <optional>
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
  // A first look only: the faces detect() would give when that look is sure
  // of them, or nothing when detect() would look further (closer views of
  // the image) and the answer is open. A detector that looks once answers
  // as detect() does. Throws as detect() does.
  virtual std::optional<std::vector<DetectedFace>> glance(const PixelBuffer& image) { return detect(image); }
};

} // namespace lanternfly::platform
