/*
 * Measures a stroke's polyline and cuts it at a fraction of that length by walking the segments
 * until the target falls inside one.
 */
#include "shared/Ink/StrokePath.h"

#include <cmath>

namespace lanternfly::StrokePath {

namespace {
double segmentLength(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() < 2 || b.size() < 2) {
    return 0;
  }
  return std::hypot(b[0] - a[0], b[1] - a[1]);
}
} // namespace

double length(const Points& points) {
  double total = 0;
  for (size_t i = 1; i < points.size(); ++i) {
    total += segmentLength(points[i - 1], points[i]);
  }
  return total;
}

Points prefix(const Points& points, double fraction) {
  if (fraction <= 0) {
    return {};
  }
  const double total = length(points);
  if (fraction >= 1 || points.size() < 2 || total == 0) {
    return points;
  }
  const double target = fraction * total;
  Points kept{points.front()};
  double walked = 0;
  for (size_t i = 1; i < points.size(); ++i) {
    const double segment = segmentLength(points[i - 1], points[i]);
    // For (0, 0), (10, 0), (10, 10) and fraction 0.75 the target is 15: the first two points are
    // kept, then t = (15 - 10) / 10 = 0.5 adds (10, 5). A segment of length 0 takes this branch,
    // so it is never divided by.
    if (target >= walked + segment) {
      kept.push_back(points[i]);
      walked += segment;
      continue;
    }
    // Beyond the target: segment > target - walked >= 0, and both points have x and y.
    const double t = (target - walked) / segment;
    const auto& a = points[i - 1];
    const auto& b = points[i];
    kept.push_back({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t});
    break;
  }
  return kept;
}

} // namespace lanternfly::StrokePath
