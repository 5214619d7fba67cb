/*
 * Goes once through a frame's poses, keeps the best hand and returns its index fingertip. The
 * pointing test divides finger lengths by the hand's own palm length, so it does not depend on how
 * large the hand appears. A landmark under the confidence floor counts as missing, and a hand
 * missing one that the test needs is not pointing.
 */
#include "shared/Tracking/FingerpaintRecognizer.h"

#include <cmath>

namespace lanternfly::FingerpaintRecognizer {

namespace {
constexpr float confidenceFloor = 0.3f;

const HandPose::Point* trusted(const HandPose& pose, HandLandmark landmark) {
  const HandPose::Point* point = pose.landmarks.find(landmark);
  return point && point->confidence >= confidenceFloor ? point : nullptr;
}

// Distance between two landmarks in 64-bit, or nothing when either is
// missing or under the floor.
std::optional<double> landmarkDistance(const HandPose& pose, HandLandmark a, HandLandmark b) {
  const HandPose::Point* pa = trusted(pose, a);
  const HandPose::Point* pb = trusted(pose, b);
  if (!pa || !pb) {
    return std::nullopt;
  }
  double dx = static_cast<double>(pa->x) - static_cast<double>(pb->x);
  double dy = static_cast<double>(pa->y) - static_cast<double>(pb->y);
  return std::sqrt(dx * dx + dy * dy);
}
} // namespace

bool isPointing(const HandPose& pose) {
  std::optional<double> palm = landmarkDistance(pose, HandLandmark::wrist, HandLandmark::middleMCP);
  // Written as a negated comparison so that a NaN length is turned away too, before it reaches the
  // divisions.
  if (!palm || !(*palm > 0.0001)) {
    return false;
  }
  auto ratio = [&](HandLandmark tip, HandLandmark knuckle) -> std::optional<double> {
    std::optional<double> d = landmarkDistance(pose, tip, knuckle);
    return d ? std::optional(*d / *palm) : std::nullopt;
  };
  std::optional<double> index = ratio(HandLandmark::indexTip, HandLandmark::indexMCP);
  std::optional<double> middle = ratio(HandLandmark::middleTip, HandLandmark::middleMCP);
  std::optional<double> ring = ratio(HandLandmark::ringTip, HandLandmark::ringMCP);
  std::optional<double> little = ratio(HandLandmark::pinkyTip, HandLandmark::pinkyMCP);
  // With a palm of 0.2, an index tip 0.18 from its knuckle gives 0.9 and passes; a middle tip at
  // 0.13 gives 0.65 and fails the whole test.
  return index && *index >= 0.85 && middle && *middle < 0.62 && ring && *ring < 0.62 && little && *little < 0.62;
}

std::optional<FingerpaintSample> sample(std::span<const HandPose> poses) {
  const HandPose* best = nullptr;
  bool bestPointing = false;
  for (const HandPose& pose : poses) {
    if (pose.landmarks.empty() || !trusted(pose, HandLandmark::indexTip)) {
      continue;
    }
    bool pointing = isPointing(pose);
    // Pointing outranks confidence: a pointing hand at 0.5 replaces an open one at 0.9. At equal
    // rank and confidence the earlier pose stays.
    bool replaces = !best || (pointing && !bestPointing) ||
                    (pointing == bestPointing && pose.averageConfidence > best->averageConfidence);
    if (replaces) {
      best = &pose;
      bestPointing = pointing;
    }
  }
  if (!best) {
    return std::nullopt;
  }
  const HandPose::Point* tip = best->landmarks.find(HandLandmark::indexTip);
  return FingerpaintSample{{static_cast<double>(tip->x), static_cast<double>(tip->y)}, bestPointing, best->pts};
}

} // namespace lanternfly::FingerpaintRecognizer
