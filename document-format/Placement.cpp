/*
 * Snaps free points to the anchor grid and the three depth bands, and maps anchors and depths back
 * to fixed coordinates. The tables and anchorFrom's arithmetic index by enumeration value, so they
 * depend on the declaration order in Vocabulary.h.
 */
#include "document-format/Placement.h"

#include <array>
#include <cmath>

namespace zeph {

namespace {

constexpr double oneThird = 1.0 / 3.0;

// Column or row of a coordinate; the thirds' bounds themselves belong to the middle.
int snapAxis(double v) {
  if (v < -oneThird) {
    return -1;
  }
  if (v > oneThird) {
    return 1;
  }
  return 0; // also NaN
}

constexpr std::array<CanonicalXY, 9> anchorPositions = {{
    {-1.0, 1.0},
    {0.0, 1.0},
    {1.0, 1.0},
    {-1.0, 0.0},
    {0.0, 0.0},
    {1.0, 0.0},
    {-1.0, -1.0},
    {0.0, -1.0},
    {1.0, -1.0},
}};

constexpr std::array<double, 3> depthValues = {1.0, 0.5, 0.0};

} // namespace

// For example (0.5, -0.2, 0.25) snaps to column 1, row 0, which is centerRight, and to mid. The
// band bounds belong to the nearer band here: z = 0.25 is mid and 0.75 is near, where depthFrom
// gives far and mid.
std::pair<Anchor, Depth> Position::snappedToAnchor() const {
  Anchor anchor = anchorFrom(snapAxis(x), snapAxis(y));
  Depth depth = Depth::near; // also NaN
  if (z < 0.25) {
    depth = Depth::far;
  } else if (z < 0.75) {
    depth = Depth::mid;
  }
  return {anchor, depth};
}

Placement Placement::live(const Position& position) {
  auto [anchor, depth] = position.snappedToAnchor();
  return {anchor, depth, position};
}

Anchor anchorFrom(int snappedX, int snappedY) {
  if (snappedX < -1 || snappedX > 1 || snappedY < -1 || snappedY > 1) {
    return Anchor::center;
  }
  int row = 1 - snappedY; // +1 (top) is the first row
  int column = snappedX + 1;
  // (-1, -1) gives row 2 and column 0, so index 6, bottomLeft.
  return static_cast<Anchor>(row * 3 + column);
}

Depth depthFrom(double snappedZ) {
  if (snappedZ <= 0.25) {
    return Depth::far;
  }
  if (snappedZ <= 0.75) {
    return Depth::mid;
  }
  return Depth::near; // also NaN
}

CanonicalXY canonicalPosition(Anchor anchor) {
  return anchorPositions[static_cast<size_t>(anchor)];
}

double canonicalZ(Depth depth) {
  return depthValues[static_cast<size_t>(depth)];
}

} // namespace zeph
