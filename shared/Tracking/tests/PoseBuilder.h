#pragma once
// Builds hand poses for tests: an upright hand whose wrist-to-middle-knuckle
// size is 0.1, with each finger stretched or bent, thumb and index tips
// placed for a pinch, confidences set per joint, and frame times stamped.

#include <cstdint>
#include <initializer_list>

#include "shared/Motion/Float2.h"
#include "shared/Tracking/HandPose.h"

namespace lanternfly::test {

class PoseBuilder {
public:
  enum class Finger { index, middle, ring, pinky };

  explicit PoseBuilder(HandPose::Chirality chirality = HandPose::Chirality::right, Float2 wrist = {0.5f, 0.3f})
      : origin_(wrist) {
    pose_.chirality = chirality;
    set(HandLandmark::wrist, {0, 0});
    set(HandLandmark::thumbCMC, {-0.04f, 0.03f});
    set(HandLandmark::thumbMP, {-0.06f, 0.06f});
    set(HandLandmark::thumbIP, {-0.07f, 0.09f});
    set(HandLandmark::thumbTip, {-0.08f, 0.12f});
    const HandLandmark knuckles[] = {HandLandmark::indexMCP, HandLandmark::middleMCP, HandLandmark::ringMCP,
                                     HandLandmark::pinkyMCP};
    for (int f = 0; f < 4; ++f) {
      set(knuckles[f], {column(f), 0.1f});
      finger(static_cast<Finger>(f), true); // an open hand
    }
  }

  // A stretched finger reaches 0.3 above the wrist; a bent one curls back
  // to 0.12 (closer to the wrist than its middle joint at 0.15).
  PoseBuilder& finger(Finger f, bool stretched) {
    int i = static_cast<int>(f);
    auto base = static_cast<uint8_t>(static_cast<uint8_t>(HandLandmark::indexMCP) + 4 * i);
    float x = column(i);
    set(static_cast<HandLandmark>(base + 1), {x, 0.15f});
    set(static_cast<HandLandmark>(base + 2), {x, stretched ? 0.22f : 0.16f});
    set(static_cast<HandLandmark>(base + 3), {x, stretched ? 0.3f : 0.12f});
    return *this;
  }
  PoseBuilder& fingers(bool index, bool middle, bool ring, bool pinky) {
    return finger(Finger::index, index).finger(Finger::middle, middle).finger(Finger::ring, ring).finger(Finger::pinky, pinky);
  }
  PoseBuilder& peaceSign() { return fingers(true, true, false, false); }
  PoseBuilder& pointing() { return fingers(true, false, false, false); }

  // Thumb tip and index tip `gap` apart (absolute image units), centred on
  // `at`.
  PoseBuilder& pinch(float gap, Float2 at = {0.5f, 0.5f}) {
    pose_.landmarks.set(HandLandmark::thumbTip, {at.x - gap / 2, at.y, confidence(HandLandmark::thumbTip)});
    pose_.landmarks.set(HandLandmark::indexTip, {at.x + gap / 2, at.y, confidence(HandLandmark::indexTip)});
    return *this;
  }
  // Moves one joint to an absolute image position.
  PoseBuilder& place(HandLandmark landmark, Float2 at) {
    pose_.landmarks.set(landmark, {at.x, at.y, confidence(landmark)});
    return *this;
  }
  PoseBuilder& confidence(HandLandmark landmark, float c) {
    if (const HandPose::Point* p = pose_.landmarks.find(landmark)) {
      pose_.landmarks.set(landmark, {p->x, p->y, c});
    }
    return *this;
  }
  PoseBuilder& confidences(float c) {
    for (HandLandmark l : allHandLandmarks) confidence(l, c);
    return *this;
  }
  PoseBuilder& without(HandLandmark landmark) {
    pose_.landmarks.erase(landmark);
    return *this;
  }
  // Stamps the frame: arrival on the uptime clock and a 1 GHz presentation time.
  PoseBuilder& at(int64_t uptimeNanos) {
    pose_.arrivedAtUptimeNanos = static_cast<uint64_t>(uptimeNanos);
    pose_.pts = platform::MediaTime::fromNanoseconds(uptimeNanos);
    return *this;
  }

  HandPose build() const {
    HandPose pose = pose_;
    float sum = 0;
    int n = 0;
    for (HandLandmark l : allHandLandmarks) {
      if (const HandPose::Point* p = pose.landmarks.find(l)) {
        sum += p->confidence;
        ++n;
      }
    }
    pose.averageConfidence = n ? sum / static_cast<float>(n) : 0;
    return pose;
  }
  operator HandPose() const { return build(); }

private:
  static float column(int finger) { return -0.05f + 0.05f * static_cast<float>(finger); }
  float confidence(HandLandmark l) const {
    const HandPose::Point* p = pose_.landmarks.find(l);
    return p ? p->confidence : 0.9f;
  }
  void set(HandLandmark l, Float2 offset) {
    pose_.landmarks.set(l, {origin_.x + offset.x, origin_.y + offset.y, confidence(l)});
  }

  Float2 origin_;
  HandPose pose_;
};

} // namespace lanternfly::test
