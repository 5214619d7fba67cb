#include "Lanternfly/MainWindow/Model/SlideViewGeometry.h"

namespace lanternfly::mainwindow {

FitRect aspectFitRect(double contentWidth, double contentHeight, double boundsWidth, double boundsHeight) {
  // Written as negated comparisons so that NaN sides also give the empty rectangle.
  if (!(contentWidth > 0) || !(contentHeight > 0) || !(boundsWidth > 0) || !(boundsHeight > 0)) {
    return {};
  }
  const double contentAspect = contentWidth / contentHeight;
  if (contentAspect > boundsWidth / boundsHeight) {
    const double height = boundsWidth / contentAspect;
    return {0, (boundsHeight - height) * 0.5, boundsWidth, height};
  }
  const double width = contentAspect * boundsHeight;
  return {(boundsWidth - width) * 0.5, 0, width, boundsHeight};
}

} // namespace lanternfly::mainwindow
