/*
 * Holds the two layout choices and passes toggles on through callbacks fixed at construction,
 * either of which may be empty. Both toggles store through the plain setters, which bracket each
 * real change with a willChange and didChange pair.
 */
#include "Lanternfly/FramePump/SwapSession.h"

#include "platform/Log.h"

namespace lanternfly {

SwapSession::SwapSession(std::function<void(bool)> onSwapMode, std::function<void(SwapFillMode)> onFillMode)
    : log_(platform::Log::get("studio.quillmere.Lanternfly", "swap-session")),
      onSwapMode_(std::move(onSwapMode)),
      onFillMode_(std::move(onFillMode)) {}

bool SwapSession::isSwapped() const {
  registrar_.access("isSwapped");
  return isSwapped_;
}

SwapFillMode SwapSession::fillMode() const {
  registrar_.access("fillMode");
  return fillMode_;
}

void SwapSession::setSwapped(bool swapped) {
  if (swapped == isSwapped_) {
    return;
  }
  registrar_.willChange("isSwapped");
  isSwapped_ = swapped;
  registrar_.didChange("isSwapped");
}

void SwapSession::setFillMode(SwapFillMode mode) {
  if (mode == fillMode_) {
    return;
  }
  registrar_.willChange("fillMode");
  fillMode_ = mode;
  registrar_.didChange("fillMode");
}

// While the callback runs, isSwapped() still gives the old value; the new one is in the argument.
void SwapSession::toggleSwap() {
  // The pump first: whoever hears of the change finds the pump already in
  // the new arrangement (and its pane's hidden flag with it).
  const bool swapped = !isSwapped_;
  if (onSwapMode_) {
    onSwapMode_(swapped);
  }
  setSwapped(swapped);
  log_.info("swap toggled → {}", isSwapped_ ? "ON" : "OFF");
}

// Stores first, the reverse of toggleSwap: observers hear before the callback, which is then given
// the already updated field.
void SwapSession::toggleFillMode() {
  setFillMode(fillMode_ == SwapFillMode::fit ? SwapFillMode::fill : SwapFillMode::fit);
  if (onFillMode_) {
    onFillMode_(fillMode_);
  }
  log_.info("swap fill → {}", fillMode_ == SwapFillMode::fill ? "fill" : "fit");
}

} // namespace lanternfly
