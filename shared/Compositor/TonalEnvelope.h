#pragma once
// The tonal range of a picture: the luminance below which its darkest part
// and above which its brightest part lie, each 0...1. A plain value.

namespace lanternfly {

struct TonalEnvelope {
  float black = 0; // the low level, 0 = black
  float white = 1; // the high level, 1 = white

  // The envelope that changes nothing (in force before the first sample).
  static constexpr TonalEnvelope identity() { return {0, 1}; }

  bool operator==(const TonalEnvelope&) const = default;
};

} // namespace lanternfly
