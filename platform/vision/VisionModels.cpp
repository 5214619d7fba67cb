/*
 * Finds the models folder and builds the hand and face detectors, stepping down to a simpler one
 * whenever a load returns null. The make functions therefore never return null, and callers need
 * no check of their own. The lazy detectors hold only a folder until they are first asked to look
 * at an image, then call the same make functions and forward to the result. The only state shared
 * between calls is the set of once flags that limit the logging.
 */
#include "platform/vision/VisionModels.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/Log.h"
#include "platform/paths/ShareFolder.h"
#include "platform/vision/DnnFaceDetector.h"
#include "platform/vision/DnnHandPoseDetector.h"
#include "platform/vision/HaarFaceDetector.h"

namespace lanternfly::platform {

namespace {
const Logger& log() { return Log::get("studio.quillmere.Lanternfly", "Vision"); }

// Each reason is logged once per process, however often detectors are made.
void logOnce(std::once_flag& flag, const std::string& message) {
  // The flag, not the text, decides whether anything is logged, so each reason needs a flag of its
  // own.
  std::call_once(flag, [&] { log().error("{}", message); });
}

// Stands in when the hand models do not load, so the feeds run on and simply see no hands.
class NoHands final : public HandPoseDetector {
public:
  std::vector<DetectedHand> detect(const PixelBuffer&, int, double) override { return {}; }
};

class NoFaces final : public FaceDetector {
public:
  std::vector<DetectedFace> detect(const PixelBuffer&) override { return {}; }
};

// Loads on the first detect() and keeps the outcome for its lifetime: if that was the fallback,
// models that appear later are not picked up. `detector_` has no lock, so passesOver() belongs on
// the thread that calls detect().
class LazyHands final : public HandPoseDetector {
public:
  explicit LazyHands(std::filesystem::path directory) : directory_(std::move(directory)) {}
  std::vector<DetectedHand> detect(const PixelBuffer& image, int maxHands, double frameSeconds) override {
    if (!detector_) {
      detector_ = VisionModels::makeHandPoseDetector(directory_);
    }
    return detector_->detect(image, maxHands, frameSeconds);
  }
  // Does not trigger the load; until the first detect() it answers with a default PassedOver.
  PassedOver passesOver() const override { return detector_ ? detector_->passesOver() : PassedOver{}; }

private:
  std::filesystem::path directory_;
  std::unique_ptr<HandPoseDetector> detector_;
};

class LazyFaces final : public FaceDetector {
public:
  explicit LazyFaces(std::filesystem::path directory) : directory_(std::move(directory)) {}
  std::vector<DetectedFace> detect(const PixelBuffer& image) override { return loaded().detect(image); }
  // Forwarded explicitly so that the loaded detector's own glance() runs. It may be the first call
  // and so do the loading.
  std::optional<std::vector<DetectedFace>> glance(const PixelBuffer& image) override {
    return loaded().glance(image);
  }

private:
  FaceDetector& loaded() {
    if (!detector_) {
      detector_ = VisionModels::makeFaceDetector(directory_);
    }
    return *detector_;
  }
  std::filesystem::path directory_;
  std::unique_ptr<FaceDetector> detector_;
};
} // namespace

std::filesystem::path VisionModels::directory() {
  // A variable set to the empty string counts as unset. A given folder is returned without
  // checking that it exists.
  if (const char* given = std::getenv("LANTERNFLY_MODELS_DIR"); given && *given) {
    return given;
  }
  return directoryFor(ShareFolder::runningExecutable(), ShareFolder::buildTree());
}

std::filesystem::path VisionModels::directoryFor(const std::filesystem::path& executable,
                                                 const std::filesystem::path& buildTree) {
  const auto found =
      ShareFolder::find("models", std::filesystem::file_type::directory, executable, buildTree);
  if (found) {
    return *found;
  }
  // None there: the installed place, which the "unavailable" log line names.
  const auto folders = ShareFolder::candidates(executable, buildTree);
  // The first candidate is taken even though no models folder was found there, so loading from it
  // fails and the log names a concrete path.
  return folders.empty() ? std::filesystem::path() : folders.front() / "models";
}

std::unique_ptr<HandPoseDetector> VisionModels::makeHandPoseDetector(const std::filesystem::path& directory) {
  if (auto dnn = DnnHandPoseDetector::load(directory / palmDetection, directory / handLandmarks)) {
    return dnn;
  }
  // One flag for the whole process, not one per directory: a second folder without models is not
  // logged.
  static std::once_flag once;
  logOnce(once, "hand detection unavailable: no hand models in " + directory.string() +
                    " (scripts/install-deps fetches them, the build converts them)");
  return std::make_unique<NoHands>();
}

std::unique_ptr<FaceDetector> VisionModels::makeFaceDetector(const std::filesystem::path& directory) {
  if (auto dnn = DnnFaceDetector::load(directory / faceDetection)) {
    return dnn;
  }
  static std::once_flag modelMissing;
  logOnce(modelMissing, "face model unavailable in " + directory.string() + "; using the Haar cascade");
  // The cascade does not depend on `directory`, so faces can still be found when the models folder
  // is missing altogether.
  if (auto haar = HaarFaceDetector::load()) {
    return haar;
  }
  // A separate flag, because this failure follows the one above in the same call and both should
  // reach the log.
  static std::once_flag cascadeMissing;
  logOnce(cascadeMissing, "face detection unavailable: no cascade at " + HaarFaceDetector::defaultCascade().string());
  return std::make_unique<NoFaces>();
}

std::unique_ptr<HandPoseDetector> VisionModels::makeLazyHandPoseDetector(std::filesystem::path directory) {
  return std::make_unique<LazyHands>(std::move(directory));
}

std::unique_ptr<FaceDetector> VisionModels::makeLazyFaceDetector(std::filesystem::path directory) {
  return std::make_unique<LazyFaces>(std::move(directory));
}

} // namespace lanternfly::platform
