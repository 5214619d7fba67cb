/*
 * Each look takes one path: detectIn() letterboxes a picture, runs the model, decodes and merges
 * its answers and returns boxes in whole-image pixels, which facesOf() normalises at the end.
 * detect() looks at the whole frame and, when wantsCloserLook() asks for it, at overlapping
 * squares too. glance() stops at that same test, so its answers agree with detect(). The looks
 * share letterbox_, whose scale and padding belong to the latest fill, so boxes are mapped back
 * before the next look.
 */
#include "platform/vision/DnnFaceDetector.h"

#include <algorithm>

#include "platform/vision/VisionError.h"

namespace lanternfly::platform {

namespace {
constexpr int keypoints = 6;
// Four box values, then x and y for each keypoint: 16 floats per anchor.
constexpr size_t valuesPerAnchor = 4 + 2 * keypoints;
constexpr float faceMergeOverlap = 0.3f;

// Side of the closer squares: half the image's short side.
int closerSide(const PixelBuffer& image) { return std::min(image.width(), image.height()) / 2; }

// Whether the whole frame's `boxes` leave closer looks to take.
bool wantsCloserLook(const std::vector<ssd::Detection>& boxes, const PixelBuffer& image) {
  const bool confident = std::any_of(boxes.begin(), boxes.end(), [](const ssd::Detection& d) {
    return d.score >= DnnFaceDetector::confidentScore;
  });
  // A smaller square would only be enlarged to fit the model: a short side of 256 gives 128 and
  // passes, 255 gives 127 and does not. A frame without boxes counts as not confident.
  return !confident && closerSide(image) >= DnnFaceDetector::inputSize;
}

std::vector<DetectedFace> facesOf(const std::vector<ssd::Detection>& boxes, const PixelBuffer& image) {
  std::vector<DetectedFace> faces;
  const auto w = static_cast<float>(image.width());
  const auto h = static_cast<float>(image.height());
  for (const ssd::Detection& d : boxes) {
    faces.push_back({(d.cx - d.w / 2) / w, (d.cy - d.h / 2) / h, d.w / w, d.h / h, d.score});
  }
  return faces;
}
} // namespace

std::unique_ptr<DnnFaceDetector> DnnFaceDetector::load(const std::filesystem::path& model, InferenceEngine engine,
                                                       size_t threads) {
  auto loaded = loadModel(model, engine, threads);
  return loaded ? std::unique_ptr<DnnFaceDetector>(new DnnFaceDetector(std::move(loaded))) : nullptr;
}

DnnFaceDetector::DnnFaceDetector(std::unique_ptr<ModelRunner> model)
    : model_(std::move(model)), anchors_(ssd::makeAnchors(inputSize, {{8, 2}, {16, 2}, {16, 2}, {16, 2}})) {}

std::vector<ssd::Detection> DnnFaceDetector::detectIn(const cv::Mat& bgra, float offsetX, float offsetY) {
  letterbox_.fill(bgra, inputSize, -1.0f, 1.0f);
  const std::vector<cv::Mat>& out = model_->run(letterbox_.blob);
  // decode() gets bare pointers, so the sizes are checked first: 896 anchors need 14336 box values
  // and 896 scores.
  if (out.size() < 2 || out[0].total() != anchors_.size() * valuesPerAnchor || out[1].total() != anchors_.size()) {
    throw VisionError("face model gave outputs of unexpected sizes");
  }
  auto found = ssd::weightedNms(ssd::decode(out[0].ptr<float>(), out[1].ptr<float>(), anchors_.size(),
                                            valuesPerAnchor, keypoints, anchors_, inputSize, scoreThreshold),
                                faceMergeOverlap);
  std::vector<ssd::Detection> boxes;
  for (const ssd::Detection& d : found) {
    // Corners are mapped back through the letterbox, so its padding cancels out of width and
    // height; the offset moves only the centre.
    float left = letterbox_.imageX(d.cx - d.w / 2);
    float top = letterbox_.imageY(d.cy - d.h / 2);
    float right = letterbox_.imageX(d.cx + d.w / 2);
    float bottom = letterbox_.imageY(d.cy + d.h / 2);
    boxes.push_back({d.score, offsetX + (left + right) / 2, offsetY + (top + bottom) / 2, right - left, bottom - top, {}});
  }
  return boxes;
}

std::vector<DetectedFace> DnnFaceDetector::detect(const PixelBuffer& image) {
  const cv::Mat bgra = bgraView(image);
  std::vector<ssd::Detection> boxes = detectIn(bgra, 0, 0);
  const int width = image.width();
  const int height = image.height();
  const int side = closerSide(image);
  if (wantsCloserLook(boxes, image)) {
    // Squares of half the short side, overlapping by a quarter, the last
    // row and column flush with the far edges.
    const int step = side * 3 / 4;
    // For a 1920 x 1080 frame side is 540 and step 405: x starts at 0, 405, 810, 1215 and 1380, y
    // at 0, 405 and 540, fifteen squares. The loop ends because wantsCloserLook() ensures a side
    // of at least 128, hence a positive step.
    auto starts = [&](int extent) {
      std::vector<int> at;
      for (int p = 0;; p += step) {
        at.push_back(std::min(p, extent - side));
        if (p + side >= extent) {
          break;
        }
      }
      return at;
    };
    std::vector<ssd::Detection> found = std::move(boxes);
    for (int y : starts(height)) {
      for (int x : starts(width)) {
        for (ssd::Detection& d : detectIn(bgra(cv::Rect(x, y, side, side)), static_cast<float>(x),
                                          static_cast<float>(y))) {
          found.push_back(std::move(d));
        }
      }
    }
    // A face in the overlap of two squares, or in one and the whole frame,
    // is found twice: merge by overlap.
    boxes = ssd::weightedNms(std::move(found), faceMergeOverlap);
  }
  return facesOf(boxes, image);
}

std::optional<std::vector<DetectedFace>> DnnFaceDetector::glance(const PixelBuffer& image) {
  std::vector<ssd::Detection> boxes = detectIn(bgraView(image), 0, 0);
  if (wantsCloserLook(boxes, image)) {
    // Not the same as an empty list, which is a final answer: no faces, in a frame too small for
    // closer squares.
    return std::nullopt;
  }
  return facesOf(boxes, image);
}

} // namespace lanternfly::platform
