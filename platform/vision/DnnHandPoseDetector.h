#pragma once
// Hands by two converted models, run by XNNPACK (OpenCV's DNN module where
// it cannot, see ModelRunner.h): palm detection
// (a square view of the frame letterboxed into 192 x 192, 2016 anchors, 7
// palm keypoints), then for each of the best palms a hand region turned
// upright (wrist below the middle finger's base), enlarged to hold the whole
// hand and warped to the 224 x 224 input of the landmark model, whose 21
// points are mapped back to the frame. Successive calls follow the hands
// found and pace the palm searches (HandTracker).
//
// One thread at a time.

#include <filesystem>
#include <memory>

#include <opencv2/core.hpp>

#include "platform/vision/DnnModel.h"
#include "platform/vision/HandPoseDetector.h"
#include "platform/vision/HandTracker.h"
#include "platform/vision/SsdDecoding.h"

namespace lanternfly::platform {

class DnnHandPoseDetector final : public HandPoseDetector, public HandStages {
public:
  static constexpr int palmInputSize = 192;
  static constexpr int landmarkInputSize = 224;

  // Null when either model cannot be loaded.
  static std::unique_ptr<DnnHandPoseDetector> load(const std::filesystem::path& palmModel,
                                                   const std::filesystem::path& landmarkModel,
                                                   InferenceEngine engine = InferenceEngine::fastest,
                                                   size_t threads = defaultModelThreads);

  std::vector<DetectedHand> detect(const PixelBuffer& image, int maxHands, double frameSeconds) override;
  PassedOver passesOver() const override { return tracker_.passesOver(); }

  // Forgets the hands followed so far: the next detect() searches the whole
  // frame with the palm model.
  void forgetHands() { tracker_.reset(); }
  // How often detect() has run the palm model.
  uint64_t palmPasses() const { return tracker_.palmPasses(); }
  // How often the landmark model has run (for tests and benchmarks).
  uint64_t landmarkPasses() const { return landmarkPasses_; }

  // The palms alone in `view` of `image` scoring `minScore` or more, best
  // first, as the regions of their hands in image pixels.
  std::vector<HandRegion> palms(const PixelBuffer& image, const ImageSquare& view, float minScore) override;
  // The hand the landmark model reads in `region` of `image`.
  DetectedHand landmarks(const PixelBuffer& image, const HandRegion& region) override;

private:
  DnnHandPoseDetector(std::unique_ptr<ModelRunner> palm, std::unique_ptr<ModelRunner> landmarks);

  HandTracker tracker_;
  std::unique_ptr<ModelRunner> palm_;
  std::unique_ptr<ModelRunner> landmarks_;
  std::vector<ssd::Anchor> anchors_;
  Letterbox letterbox_;
  cv::Mat crop_;
  cv::Mat cropRgb_;
  cv::Mat cropFloat_;
  uint64_t landmarkPasses_ = 0;
};

} // namespace lanternfly::platform
