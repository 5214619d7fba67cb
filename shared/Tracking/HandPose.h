#pragma once
// One detected hand: the record every hand-reading component receives, one
// array of zero to two per camera frame.
//
// Coordinates are normalised to the analysed frame: x from 0 (left) to 1
// (right), y from 0 (bottom) to 1 (top), nothing mirrored. A consumer that
// needs top-left pixels uses x * width and (1 - y) * height.
//
// A plain value type with no heap storage (a pose is copied per frame on the
// tracking thread); safe to copy between threads.

#include <array>
#include <cstdint>
#include <optional>

#include "platform/media/MediaTime.h"
#include "shared/Tracking/HandLandmark.h"

namespace lanternfly {

struct HandPose {
  struct Point {
    float x = 0;
    float y = 0;
    float confidence = 0; // 0...1
    friend bool operator==(const Point&, const Point&) = default;
  };

  enum class Chirality { left, right, unknown };

  // What a detector reports for one hand: its handedness and, per joint in
  // allHandLandmarks order, the point or nothing when the joint could not be
  // read. Points are stored as given: no confidence threshold applies.
  struct Observation {
    Chirality chirality = Chirality::unknown;
    std::array<std::optional<Point>, handLandmarkCount> joints{};
  };

  // A map from joint to point holding 0...21 entries; an absent joint is
  // absent, never a zero point.
  class Landmarks {
  public:
    const Point* find(HandLandmark landmark) const {
      return (present_ >> indexOf(landmark)) & 1u ? &points_[indexOf(landmark)] : nullptr;
    }
    bool contains(HandLandmark landmark) const { return find(landmark) != nullptr; }
    void set(HandLandmark landmark, Point point) {
      points_[indexOf(landmark)] = point;
      present_ |= 1u << indexOf(landmark);
    }
    void erase(HandLandmark landmark) { present_ &= ~(1u << indexOf(landmark)); }
    bool empty() const { return present_ == 0; }
    int size() const { return __builtin_popcount(present_); }

  private:
    std::array<Point, handLandmarkCount> points_{};
    uint32_t present_ = 0;
  };

  Chirality chirality = Chirality::unknown;
  Landmarks landmarks;
  float averageConfidence = 0; // mean confidence of the points in `landmarks`
  platform::MediaTime pts;     // presentation time of the frame the hand was found in
  uint64_t arrivedAtUptimeNanos = 0;   // uptime when the frame reached the hand-pose feed
  uint64_t detectionDurationNanos = 0; // detection time of the whole frame

  // Builds the pose of one observation; nothing when no joint was read.
  static std::optional<HandPose> fromObservation(const Observation& observation, platform::MediaTime pts,
                                                 uint64_t arrivedAtUptimeNanos, uint64_t detectionDurationNanos);
};

} // namespace lanternfly
