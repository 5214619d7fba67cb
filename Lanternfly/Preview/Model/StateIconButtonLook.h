#pragma once
// How the control strip's small square icon button looks in each state: the
// symbol's colour, the rounded background, its shadow and its outline. The
// widget cross-fades between the resting and the alert look.
//
// Plain values; pure functions.

namespace lanternfly::preview {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0; // 0...1, not premultiplied
  Rgba withOpacity(double opacity) const { return {r, g, b, a * opacity}; }
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct StateIconButtonLook {
  static constexpr int side = 28;             // points, square
  static constexpr double cornerRadius = 7;   // continuous rounded rectangle
  static constexpr int symbolPointSize = 14;  // medium weight
  static constexpr double alertSeconds = 0.15; // ease-in-out on a change of isAlert

  enum class Outline { none, solid, topGradient };

  Rgba symbol;
  Rgba background;
  bool shadow = false; // black 0.32, radius 3.5, offset (0, 1)
  Outline outline = Outline::none;
  double outlineWidth = 0;
  // Solid: the colour. Top gradient: the colour at the top, fading to clear
  // at the vertical centre.
  Rgba outlineColor;

  static StateIconButtonLook of(bool isAlert, bool indicatorStyle, Rgba alertColor, Rgba restingTint);
};

} // namespace lanternfly::preview
