#pragma once
// Where the converted detection models are found, and the detectors the
// application uses: the neural ones when their models load, otherwise the
// Haar cascade for faces and "no hands" for hands. A missing model is logged
// once per process and never fatal.
//
// The models live in LANTERNFLY_MODELS_DIR when that is set, else in
// models/ of the share folder (platform/paths/ShareFolder.h): under the
// prefix that holds the running program (<prefix>/share/lanternfly/models for
// <prefix>/bin/lanternfly), or in <build>/share/lanternfly/models for a
// program run from inside its build tree.
//
// Thread-safe: the functions may be called from any thread; each detector
// they return is used by one thread at a time.

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/vision/FaceDetector.h"
#include "platform/vision/HandPoseDetector.h"

namespace lanternfly::platform {

struct VisionModels final {
  VisionModels() = delete;

  static constexpr std::string_view palmDetection = "palm_detection_lite.onnx";
  static constexpr std::string_view handLandmarks = "hand_landmark_lite.onnx";
  static constexpr std::string_view faceDetection = "face_detection_short_range.onnx";

  // The models folder for the running program (see above).
  static std::filesystem::path directory();
  // The models folder for a program at `executable` built in `buildTree`,
  // without the variable: the first share folder that has one, else the
  // installed place (which may not exist); empty without an executable.
  static std::filesystem::path directoryFor(const std::filesystem::path& executable,
                                            const std::filesystem::path& buildTree);

  // Palm and landmark models from `directory`, or a detector that finds no
  // hands when either is missing or unreadable.
  static std::unique_ptr<HandPoseDetector> makeHandPoseDetector(const std::filesystem::path& directory);
  // The short-range face model from `directory`, or the Haar cascade when it
  // is missing or unreadable (or a detector that finds nothing when the
  // cascade is missing too).
  static std::unique_ptr<FaceDetector> makeFaceDetector(const std::filesystem::path& directory);

  // The same, made by the first detect() call rather than now, so that the
  // models load on the thread that runs the detector (the feeds' warm-up).
  static std::unique_ptr<HandPoseDetector> makeLazyHandPoseDetector(std::filesystem::path directory);
  static std::unique_ptr<FaceDetector> makeLazyFaceDetector(std::filesystem::path directory);
};

} // namespace lanternfly::platform
