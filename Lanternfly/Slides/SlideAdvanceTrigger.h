#pragma once
// What moved the live slide, as the "slide_advanced" event reports it.

#include <string_view>

namespace lanternfly {

enum class SlideAdvanceTrigger { keyboard, button, filmstrip, gesture };

constexpr std::string_view text(SlideAdvanceTrigger trigger) {
  switch (trigger) {
  case SlideAdvanceTrigger::keyboard: return "keyboard";
  case SlideAdvanceTrigger::button: return "button";
  case SlideAdvanceTrigger::filmstrip: return "filmstrip";
  case SlideAdvanceTrigger::gesture: return "gesture";
  }
  return "keyboard";
}

} // namespace lanternfly
