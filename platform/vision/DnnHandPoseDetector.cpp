#include "platform/vision/DnnHandPoseDetector.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

#include <opencv2/imgproc.hpp>

#include "platform/vision/VisionError.h"

namespace lanternfly::platform {

namespace {
constexpr int palmKeypoints = 7;
constexpr size_t palmValues = 4 + 2 * palmKeypoints;
constexpr float palmMergeOverlap = 0.3f;
// Palms scoring this or more are merged as the model's own pipeline merges
// its detections (at this threshold).
constexpr float strongPalmScore = 0.5f;
// The hand region around a palm box: moved half a box toward the fingers
// and enlarged so that the stretched fingers fit. The palm model's box
// shrinks when fingers are folded over the palm (a victory sign held up:
// a box a third of the hand's length, where an open hand's is nearly half),
// and the landmark model rejects a region that cuts the hand off, while it
// reads a whole hand that fills only half of its region as well as one that
// fills it: so the region is a good deal larger than an open palm needs.
constexpr float palmRegionShift = -0.5f;
constexpr float palmRegionScale = 3.6f;
// Palm keypoints that give the hand's direction.
constexpr int wristKeypoint = 0;
constexpr int middleBaseKeypoint = 2;
} // namespace

std::unique_ptr<DnnHandPoseDetector> DnnHandPoseDetector::load(const std::filesystem::path& palmModel,
                                                               const std::filesystem::path& landmarkModel,
                                                               InferenceEngine engine, size_t threads) {
  auto palm = loadModel(palmModel, engine, threads);
  auto marks = loadModel(landmarkModel, engine, threads);
  if (!palm || !marks) {
    return nullptr;
  }
  return std::unique_ptr<DnnHandPoseDetector>(new DnnHandPoseDetector(std::move(palm), std::move(marks)));
}

DnnHandPoseDetector::DnnHandPoseDetector(std::unique_ptr<ModelRunner> palm, std::unique_ptr<ModelRunner> landmarks)
    : palm_(std::move(palm)), landmarks_(std::move(landmarks)),
      anchors_(ssd::makeAnchors(palmInputSize, {{8, 2}, {16, 2}, {16, 2}, {16, 2}})) {}

std::vector<HandRegion> DnnHandPoseDetector::palms(const PixelBuffer& image, const ImageSquare& view,
                                                   float minScore) {
  letterbox_.fill(bgraView(image), palmInputSize, 0.0f, 1.0f, view);
  const std::vector<cv::Mat>& out = palm_->run(letterbox_.blob);
  if (out.size() < 2 || out[0].total() != anchors_.size() * palmValues || out[1].total() != anchors_.size()) {
    throw VisionError("palm model gave outputs of unexpected sizes");
  }
  std::vector<ssd::Detection> decoded = ssd::decode(out[0].ptr<float>(), out[1].ptr<float>(), anchors_.size(),
                                                    palmValues, palmKeypoints, anchors_, palmInputSize, minScore);
  // Weaker palms, when asked for, are merged among themselves and come
  // after the strong ones, which stay as they are merged without them.
  const auto weak = std::stable_partition(decoded.begin(), decoded.end(),
                                          [](const ssd::Detection& d) { return d.score >= strongPalmScore; });
  std::vector<ssd::Detection> weaker(std::make_move_iterator(weak), std::make_move_iterator(decoded.end()));
  decoded.erase(weak, decoded.end());
  std::vector<ssd::Detection> found = ssd::weightedNms(std::move(decoded), palmMergeOverlap);
  for (ssd::Detection& d : ssd::weightedNms(std::move(weaker), palmMergeOverlap)) {
    found.push_back(std::move(d));
  }
  std::vector<HandRegion> palms;
  for (const ssd::Detection& d : found) {
    // Work in image pixels, where the letterbox kept the proportions.
    cv::Point2f centre(letterbox_.imageX(d.cx), letterbox_.imageY(d.cy));
    float w = d.w * static_cast<float>(palmInputSize) / letterbox_.scale;
    float h = d.h * static_cast<float>(palmInputSize) / letterbox_.scale;
    cv::Point2f wrist(letterbox_.imageX(d.keypoints[2 * wristKeypoint]),
                      letterbox_.imageY(d.keypoints[2 * wristKeypoint + 1]));
    cv::Point2f middle(letterbox_.imageX(d.keypoints[2 * middleBaseKeypoint]),
                       letterbox_.imageY(d.keypoints[2 * middleBaseKeypoint + 1]));
    // Upright means the middle finger's base straight above the wrist.
    float rotation = static_cast<float>(std::numbers::pi / 2) - std::atan2(-(middle.y - wrist.y), middle.x - wrist.x);
    rotation = rotation - 2 * static_cast<float>(std::numbers::pi) *
                              std::floor((rotation + static_cast<float>(std::numbers::pi)) /
                                         (2 * static_cast<float>(std::numbers::pi)));
    float sine = std::sin(rotation);
    float cosine = std::cos(rotation);
    centre.x += -h * palmRegionShift * sine;
    centre.y += h * palmRegionShift * cosine;
    palms.push_back({centre.x, centre.y, std::max(w, h) * palmRegionScale, rotation, d.score});
  }
  return palms;
}

DetectedHand DnnHandPoseDetector::landmarks(const PixelBuffer& image, const HandRegion& region) {
  const auto width = static_cast<float>(image.width());
  const auto height = static_cast<float>(image.height());
  cv::Mat bgra = bgraView(image);
  // The affine map from the landmark input square to the image.
  const auto side = static_cast<float>(landmarkInputSize);
  const float unit = region.size / side;
  const float c = std::cos(region.rotation) * unit;
  const float s = std::sin(region.rotation) * unit;
  // image = centre + R * (input - side/2) * unit
  cv::Matx23f toImage(c, -s, region.centreX - (c - s) * side / 2, s, c, region.centreY - (s + c) * side / 2);
  try {
    // Where the region reaches past the picture (a hand near its edge or
    // held up close) the edge pixels are repeated, not blacked out: the
    // landmark model reads a black band as something that ends the hand.
    cv::warpAffine(bgra, crop_, cv::Mat(toImage), cv::Size(landmarkInputSize, landmarkInputSize),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    cv::cvtColor(crop_, cropRgb_, cv::COLOR_BGRA2RGB);
    cropRgb_.convertTo(cropFloat_, CV_32FC3, 1.0 / 255.0);
  } catch (const cv::Exception& error) {
    throw VisionError(error.what());
  }
  ++landmarkPasses_;
  const std::vector<cv::Mat>& out = landmarks_->run(nhwcBlob(cropFloat_));
  if (out.size() < 3 || out[0].total() != 3 * DetectedHand::jointCount || out[1].total() != 1 ||
      out[2].total() != 1) {
    throw VisionError("landmark model gave outputs of unexpected sizes");
  }
  DetectedHand hand;
  const float* p = out[0].ptr<float>();
  for (int j = 0; j < DetectedHand::jointCount; ++j) {
    float u = p[3 * j];
    float v = p[3 * j + 1];
    float x = toImage(0, 0) * u + toImage(0, 1) * v + toImage(0, 2);
    float y = toImage(1, 0) * u + toImage(1, 1) * v + toImage(1, 2);
    hand.joints[static_cast<size_t>(j)] = {x / width, y / height};
  }
  hand.presence = out[1].at<float>(0);
  hand.palmScore = region.score;
  // The handedness output is the score of the first entry of the model's
  // label list ("Left", named for the mirrored selfie pictures the model is
  // meant for): on an unmirrored picture a score over one half is the
  // person's right hand. Photographs where anatomy decides (a thumb's side
  // against the palm's facing, a person facing the camera) bear this out.
  hand.handedness = out[2].at<float>(0) > 0.5f ? DetectedHand::Handedness::right : DetectedHand::Handedness::left;
  return hand;
}

std::vector<DetectedHand> DnnHandPoseDetector::detect(const PixelBuffer& image, int maxHands, double frameSeconds) {
  return tracker_.detect(*this, image, maxHands, frameSeconds);
}

} // namespace lanternfly::platform
