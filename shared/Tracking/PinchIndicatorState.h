#pragma once
// How visible the pinch bar under the slide is. The frame pump eases the
// opacity each frame while the slide is pinched and hands the state to the
// compositor.
//
// A plain value; copy it between threads freely.

namespace lanternfly {

struct PinchIndicatorState {
  // 0 hides the bar, 1 shows it fully.
  float opacity = 0;

  static constexpr PinchIndicatorState inactive() { return {0}; }

  bool operator==(const PinchIndicatorState&) const = default;
};

} // namespace lanternfly
