#pragma once
// Length and leading part of a stroke's polyline, as the draw controller
// unwrites strokes. Points are lists of numbers of which the first two are x
// and y; a segment touching a point with fewer than two numbers has length 0.
//
// Pure functions; any thread.

#include <vector>

namespace lanternfly::StrokePath {

using Points = std::vector<std::vector<double>>;

// The sum of the segment lengths; 0 for fewer than two points.
double length(const Points& points);

// The part of the polyline from its first point to `fraction` of its length:
// nothing for fraction <= 0; everything for fraction >= 1, fewer than two
// points or no length; otherwise the points passed and a last point (x, y)
// placed along the segment where the fraction ends.
Points prefix(const Points& points, double fraction);

} // namespace lanternfly::StrokePath
