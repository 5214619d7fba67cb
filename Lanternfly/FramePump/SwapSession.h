#pragma once
// The presenter's choice between the normal layout (camera full frame, the
// slide as a pane) and the swapped one (content full frame, the camera as the
// pane), and how swapped content fills the frame. The toggles tell the frame
// pump, which animates the swap; nothing is persisted.
//
// Main thread only. "isSwapped" and "fillMode" report reads and changes
// through registrar().

#include <functional>

#include "platform/observation/ObservationRegistrar.h"
#include "shared/Compositor/CompositionMode.h"

namespace lanternfly::platform {
class Logger;
}

namespace lanternfly {

class SwapSession final {
public:
  // Bound at creation, normally to FramePump::setSwapMode and setSwapFillMode.
  SwapSession(std::function<void(bool)> onSwapMode, std::function<void(SwapFillMode)> onFillMode);
  SwapSession(const SwapSession&) = delete;
  SwapSession& operator=(const SwapSession&) = delete;

  bool isSwapped() const;
  SwapFillMode fillMode() const;
  // Plain setters: store and notify on a change; no callback, no log.
  void setSwapped(bool swapped);
  void setFillMode(SwapFillMode mode);

  // Tells the pump, then inverts the layout (observers hear of it after the
  // pump); logs "swap toggled → ON|OFF".
  void toggleSwap();
  // Flips fit/fill, tells the pump, logs "swap fill → fill|fit".
  void toggleFillMode();

  const platform::ObservationRegistrar& registrar() const { return registrar_; }

private:
  const platform::Logger& log_;
  const std::function<void(bool)> onSwapMode_;
  const std::function<void(SwapFillMode)> onFillMode_;
  platform::ObservationRegistrar registrar_;
  bool isSwapped_ = false;
  SwapFillMode fillMode_ = SwapFillMode::fit;
};

} // namespace lanternfly
