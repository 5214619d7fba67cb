#pragma once
// How the slide pane looks in one frame. A plain value, compared exactly.

namespace lanternfly {

struct OverlayAppearance {
  float opacity = 0; // alpha multiplier of the pane, 0...1
  float blur = 0;    // Gaussian sigma of the camera behind the slide, output pixels
  float tiltX = 0;   // tilt about the pane's horizontal axis, degrees; positive makes the top recede
  float tiltY = 0;   // tilt about the pane's vertical axis, degrees

  static const OverlayAppearance visible; // opacity 1, no blur, no tilt
  static const OverlayAppearance hidden;  // all zero

  friend bool operator==(const OverlayAppearance&, const OverlayAppearance&) = default;
};

inline constexpr OverlayAppearance OverlayAppearance::visible{1.0f, 0.0f, 0.0f, 0.0f};
inline constexpr OverlayAppearance OverlayAppearance::hidden{0.0f, 0.0f, 0.0f, 0.0f};

} // namespace lanternfly
