/*
 * Derives the button's whole look from two switches, alert or resting and indicator or plain
 * style. An indicator shows just its symbol at rest and gains fill and outline on alert; the plain
 * style keeps a backdrop and shadow throughout.
 */
#include "Lanternfly/Preview/Model/StateIconButtonLook.h"

namespace lanternfly::preview {

StateIconButtonLook StateIconButtonLook::of(bool isAlert, bool indicatorStyle, Rgba alertColor, Rgba restingTint) {
  const Rgba white{1, 1, 1, 1};
  const Rgba clear{0, 0, 0, 0};
  StateIconButtonLook look;
  // The opacity applies to the resting symbol alone, since the member call binds tighter than the
  // conditional; it multiplies the tint's own alpha, so 0.5 becomes 0.475.
  look.symbol = isAlert ? white : (indicatorStyle ? restingTint : white).withOpacity(0.95);
  if (indicatorStyle) {
    look.background = isAlert ? alertColor.withOpacity(0.8) : clear;
    look.shadow = false;
    look.outlineWidth = 1.2;
    look.outline = isAlert ? Outline::solid : Outline::none;
    look.outlineColor = isAlert ? alertColor.withOpacity(0.85) : clear;
  } else {
    look.background = isAlert ? alertColor.withOpacity(0.8) : Rgba{0, 0, 0, 0.3};
    look.shadow = true;
    look.outlineWidth = 1.0;
    look.outline = isAlert ? Outline::none : Outline::topGradient;
    look.outlineColor = isAlert ? clear : white.withOpacity(0.2);
  }
  return look;
}

} // namespace lanternfly::preview
