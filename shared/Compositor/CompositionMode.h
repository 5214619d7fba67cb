#pragma once
// How a composite lays out the frame: `full` (the camera fills the frame and
// the slide floats over it as a pane) or `swap` (the slide content fills the
// frame, fitted or filled, and the camera floats in the pane's place).
//
// Plain values.

namespace lanternfly {

enum class SwapFillMode { fit, fill };

class CompositionMode final {
public:
  static constexpr CompositionMode full() { return CompositionMode(false, SwapFillMode::fit); }
  static constexpr CompositionMode swap(SwapFillMode fillMode) { return CompositionMode(true, fillMode); }

  constexpr bool isSwap() const { return swap_; }
  // Meaningful only for swap.
  constexpr SwapFillMode fillMode() const { return fillMode_; }

  // full equals full; swap equals swap with the same fill mode; never across.
  constexpr bool operator==(const CompositionMode& other) const {
    return swap_ == other.swap_ && (!swap_ || fillMode_ == other.fillMode_);
  }

private:
  constexpr CompositionMode(bool swap, SwapFillMode fillMode) : swap_(swap), fillMode_(fillMode) {}
  bool swap_;
  SwapFillMode fillMode_;
};

} // namespace lanternfly
