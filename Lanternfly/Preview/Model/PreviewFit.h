#pragma once
// How the live preview fits a published frame into its area: centred, the
// frame's aspect kept, empty bands left and right or above and below. The
// scales are the fraction of the area's width (sx) and height (sy) the frame
// covers, so a resize of the area needs no notification: the next paint
// fits the new size.
//
// A plain value; pure functions.

namespace lanternfly::preview {

struct PreviewFit {
  float sx = 1;
  float sy = 1;

  // Heights of 0 or 1 divide as 1. Worked in double precision, then narrowed.
  static PreviewFit of(double areaWidth, double areaHeight, double frameWidth, double frameHeight);

  friend bool operator==(const PreviewFit&, const PreviewFit&) = default;
};

// The frame's rectangle inside an area of `width` x `height`, top-left origin.
struct FitRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
FitRect fitRect(double width, double height, const PreviewFit& fit);

} // namespace lanternfly::preview
