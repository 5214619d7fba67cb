/*
 * Turns the time since a transition began into one frame's arrangement and veil, the veil rising
 * to 1 at the midpoint.
 */
#include "Lanternfly/FramePump/SwapTransition.h"

namespace lanternfly {

SwapFrameState swapTransitionState(std::optional<SwapTransition>& transition, bool swapMode, int64_t nowNs) {
  if (!transition) {
    return {swapMode, 0};
  }
  double elapsed = static_cast<double>(nowNs - transition->startedAtNs) / 1'000'000'000.0;
  if (elapsed >= swapFadeTotalSeconds) {
    transition.reset();
    return {swapMode, 0};
  }
  if (elapsed < swapFadeMidpointSeconds) {
    return {transition->oldMode, static_cast<float>(elapsed / swapFadeMidpointSeconds)};
  }
  // At 0.135 s: 1 - 0.045 / 0.09 = 0.5, in the new arrangement.
  return {transition->newMode, static_cast<float>(1.0 - (elapsed - swapFadeMidpointSeconds) / swapFadeMidpointSeconds)};
}

} // namespace lanternfly
