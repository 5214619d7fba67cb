#pragma once

namespace lanternfly {

// A colour in sRGB with straight alpha, each component 0...1: what the user
// interface turns into its own colour type (swatches, the colour picker).
struct SrgbColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const SrgbColor&, const SrgbColor&) = default;
};

} // namespace lanternfly
