#pragma once
// The dip to black that hides the change between the normal arrangement
// (camera full frame, slide in the pane) and the swapped one (content full
// frame, camera in the pane): the picture darkens for the first half of the
// transition, changes arrangement when fully black, and brightens again.
//
// Plain values and a pure function; the frame pump keeps the state on its queue.

#include <cstdint>
#include <optional>

namespace lanternfly {

struct SwapTransition {
  bool oldMode = false;    // the arrangement left (true: swapped)
  bool newMode = false;    // the arrangement entered
  int64_t startedAtNs = 0; // monotonic clock
  friend bool operator==(const SwapTransition&, const SwapTransition&) = default;
};

struct SwapFrameState {
  bool swapped = false; // composite in the swapped arrangement
  float darken = 0;     // black veil over the whole frame, 0...1
  friend bool operator==(const SwapFrameState&, const SwapFrameState&) = default;
};

inline constexpr double swapFadeTotalSeconds = 0.18;
inline constexpr double swapFadeMidpointSeconds = 0.09;

// What a frame composited at `nowNs` shows. A transition that has run its
// full length is ended here (`transition` cleared), so it ends lazily at the
// first frame at or after 0.18 s.
SwapFrameState swapTransitionState(std::optional<SwapTransition>& transition, bool swapMode, int64_t nowNs);

} // namespace lanternfly
