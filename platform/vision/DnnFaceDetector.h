#pragma once
// Faces by the converted short-range face model (128 x 128 input, 896
// anchors), run by XNNPACK (OpenCV's DNN module where it cannot): the
// frame is letterboxed into the model input, so the boxes come back in the
// frame's own proportions. The model
// is made for faces that fill a good part of its input; when the whole
// frame shows no face it is sure of, overlapping squares of half the
// frame's height are searched as well, so that a face a few percent of a
// full-HD frame wide is still found (the whole frame then may show only a
// hand or a fist that the model half takes for a face). glance() looks at
// the whole frame alone and leaves the answer open where detect() would
// look closer.
//
// One thread at a time.

#include <filesystem>
#include <memory>

#include "platform/vision/DnnModel.h"
#include "platform/vision/FaceDetector.h"
#include "platform/vision/SsdDecoding.h"

namespace lanternfly::platform {

class DnnFaceDetector final : public FaceDetector {
public:
  static constexpr int inputSize = 128;
  static constexpr float scoreThreshold = 0.5f;
  // A face scoring this in the whole frame makes the closer squares
  // unnecessary: faces score 0.85 and more there, the hands and fists the
  // model half takes for one 0.5 to 0.6.
  static constexpr float confidentScore = 0.75f;

  // Null when the model cannot be loaded.
  static std::unique_ptr<DnnFaceDetector> load(const std::filesystem::path& model,
                                               InferenceEngine engine = InferenceEngine::fastest,
                                               size_t threads = defaultModelThreads);

  std::vector<DetectedFace> detect(const PixelBuffer& image) override;
  std::optional<std::vector<DetectedFace>> glance(const PixelBuffer& image) override;

private:
  explicit DnnFaceDetector(std::unique_ptr<ModelRunner> model);
  // Faces in `image` as detections in image pixels (box and score only).
  std::vector<ssd::Detection> detectIn(const cv::Mat& bgra, float offsetX, float offsetY);
  std::unique_ptr<ModelRunner> model_;
  std::vector<ssd::Anchor> anchors_;
  Letterbox letterbox_;
};

} // namespace lanternfly::platform
