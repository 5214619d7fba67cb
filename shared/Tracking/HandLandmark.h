#pragma once
// The 21 joints of a detected hand. The enumerator values are also the order
// in which a pose is built and the index of each joint in a landmark map.

#include <array>
#include <cstddef>
#include <cstdint>

namespace lanternfly {

enum class HandLandmark : uint8_t {
  wrist,
  thumbCMC,
  thumbMP,
  thumbIP,
  thumbTip,
  indexMCP,
  indexPIP,
  indexDIP,
  indexTip,
  middleMCP,
  middlePIP,
  middleDIP,
  middleTip,
  ringMCP,
  ringPIP,
  ringDIP,
  ringTip,
  pinkyMCP,
  pinkyPIP,
  pinkyDIP,
  pinkyTip,
};

inline constexpr size_t handLandmarkCount = 21;

// Every joint, in pose-building order.
inline constexpr std::array<HandLandmark, handLandmarkCount> allHandLandmarks = [] {
  std::array<HandLandmark, handLandmarkCount> all{};
  for (size_t i = 0; i < handLandmarkCount; ++i) {
    all[i] = static_cast<HandLandmark>(i);
  }
  return all;
}();

constexpr size_t indexOf(HandLandmark landmark) { return static_cast<size_t>(landmark); }

} // namespace lanternfly
