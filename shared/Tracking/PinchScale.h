#pragma once
// How a pinch's hand-size change becomes a size factor: linear with `gain`
// when the hand moves away, steepening by `curve` times the enlargement when
// it comes closer. scaleDelta is the hand size over its size at the grab.

#include <algorithm>

namespace lanternfly {

inline float pinchScaleFactor(float scaleDelta, float gain, float curve) {
  float e = scaleDelta - 1.0f;
  return 1.0f + e * (gain + curve * std::max(e, 0.0f));
}

} // namespace lanternfly
