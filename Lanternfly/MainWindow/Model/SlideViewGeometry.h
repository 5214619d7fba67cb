#pragma once
// Where a slide goes inside a view: the largest rectangle of the slide's
// aspect that fits the bounds, centred, so the rest of the view stays
// transparent (letterbox above and below, pillarbox left and right).
//
// Pure functions; any thread.

namespace lanternfly::mainwindow {

struct FitRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const FitRect&, const FitRect&) = default;
};

// Content w x h in bounds W x H, all in pixels. Any side of zero or less
// gives the empty rectangle (nothing is drawn).
FitRect aspectFitRect(double contentWidth, double contentHeight, double boundsWidth, double boundsHeight);

} // namespace lanternfly::mainwindow
