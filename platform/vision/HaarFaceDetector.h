#pragma once
// Faces by OpenCV's frontal-face Haar cascade ("alt", opencv-data; on the
// raw grey picture: equalising a frame that is mostly background made faces
// vanish, and the default cascade saw faces in shirts): no model to
// convert, but slower and blind to turned faces, so only the fall-back when
// the face model is missing.
//
// One thread at a time (the cascade keeps scratch state).

#include <filesystem>
#include <memory>

#include "platform/vision/FaceDetector.h"

namespace lanternfly::platform {

class HaarFaceDetector final : public FaceDetector {
public:
  // The cascade installed by opencv-data.
  static std::filesystem::path defaultCascade();

  // Null when the cascade cannot be read.
  static std::unique_ptr<HaarFaceDetector> load(const std::filesystem::path& cascade = defaultCascade());
  ~HaarFaceDetector() override;

  std::vector<DetectedFace> detect(const PixelBuffer& image) override;

private:
  struct Cascade;
  explicit HaarFaceDetector(std::unique_ptr<Cascade> cascade);
  std::unique_ptr<Cascade> cascade_;
};

} // namespace lanternfly::platform
