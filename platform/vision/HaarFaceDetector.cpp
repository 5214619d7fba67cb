/*
 * Greys the frame, shrinks it if it is long, runs the cascade and divides the rectangles by the
 * size of the picture searched, so that shrinking does not show in the results. OpenCV's
 * exceptions become null in load() and VisionError in detect().
 */
#include "platform/vision/HaarFaceDetector.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "platform/vision/VisionError.h"

namespace lanternfly::platform {

namespace {
// Faces are searched on a copy no longer than this: a face a tenth of the
// frame high still spans about 50 pixels there, well above the cascade's
// 24-pixel window, at a fraction of the full-size cost.
constexpr int searchLongSide = 960;
constexpr int smallestFace = 24;
} // namespace

// The classifier with its scratch pictures, kept between calls so that frames of equal size reuse
// their memory.
struct HaarFaceDetector::Cascade {
  cv::CascadeClassifier classifier;
  cv::Mat gray;
  cv::Mat small;
};

std::filesystem::path HaarFaceDetector::defaultCascade() { return LF_HAAR_CASCADE; }


std::unique_ptr<HaarFaceDetector> HaarFaceDetector::load(const std::filesystem::path& cascade) {
  auto state = std::make_unique<Cascade>();
  try {
    if (!state->classifier.load(cascade.string()) || state->classifier.empty()) {
      return nullptr;
    }
  } catch (const cv::Exception&) {
    return nullptr;
  }
  return std::unique_ptr<HaarFaceDetector>(new HaarFaceDetector(std::move(state)));
}

HaarFaceDetector::HaarFaceDetector(std::unique_ptr<Cascade> cascade) : cascade_(std::move(cascade)) {}
// Defined here, where Cascade is complete, as unique_ptr needs to delete it.
HaarFaceDetector::~HaarFaceDetector() = default;

std::vector<DetectedFace> HaarFaceDetector::detect(const PixelBuffer& image) {
  std::vector<DetectedFace> faces;
  try {
    // A view of the caller's pixels, not a copy; the const_cast is only for cv::Mat's constructor,
    // as the conversion just reads them.
    cv::Mat bgra(image.height(), image.width(), CV_8UC4, const_cast<uint8_t*>(image.data()), image.stride());
    cv::cvtColor(bgra, cascade_->gray, cv::COLOR_BGRA2GRAY);
    // Capped at 1 so that small frames are not enlarged: 1920 x 1080 gives 0.5, a search on 960 x
    // 540.
    double scale = std::min(1.0, static_cast<double>(searchLongSide) / std::max(image.width(), image.height()));
    cv::Mat* search = &cascade_->gray;
    if (scale < 1.0) {
      cv::resize(cascade_->gray, cascade_->small, cv::Size(), scale, scale, cv::INTER_AREA);
      search = &cascade_->small;
    }
    std::vector<cv::Rect> found;
    cascade_->classifier.detectMultiScale(*search, found, 1.1, 4, 0, cv::Size(smallestFace, smallestFace));
    // The searched picture's real size, since resize() rounds to whole pixels.
    const auto w = static_cast<float>(search->cols);
    const auto h = static_cast<float>(search->rows);
    for (const cv::Rect& r : found) {
      faces.push_back({static_cast<float>(r.x) / w, static_cast<float>(r.y) / h, static_cast<float>(r.width) / w,
                       static_cast<float>(r.height) / h, 1.0f});
    }
  } catch (const cv::Exception& error) {
    throw VisionError(error.what());
  }
  return faces;
}

} // namespace lanternfly::platform
