#pragma once
// Picks the hand to draw with from one frame's poses and reports its index
// fingertip and pointing state. Stateless: pure functions, callable from any
// thread. Either hand can draw; a pointing hand wins over one that is not.

#include <optional>
#include <span>

#include "shared/Tracking/FingerpaintSample.h"
#include "shared/Tracking/HandPose.h"

namespace lanternfly::FingerpaintRecognizer {

// Absent when no pose has an index fingertip with confidence 0.3 or more.
std::optional<FingerpaintSample> sample(std::span<const HandPose> poses);

// Index stretched (at least 0.85 palm lengths from its knuckle) and middle,
// ring and little finger folded (tips under 0.62 palm lengths from theirs).
bool isPointing(const HandPose& pose);

} // namespace lanternfly::FingerpaintRecognizer
