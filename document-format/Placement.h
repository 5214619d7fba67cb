#pragma once
// Where a layer sits: an optional anchor of the 3×3 grid, an optional depth,
// and an optional free position. A placement read from JSON holds an anchor
// or a position (or both); when it holds both, readers use the position.
//
// Pure values and functions; any thread.

#include <optional>
#include <utility>

#include "document-format/Vocabulary.h"

namespace zeph {

// A free point: x from -1 (left) to +1 (right), y from -1 (bottom) to +1
// (top), z from 0 (far) to 1 (near). Nothing is clamped. Equality compares
// as doubles (NaN equals nothing, -0 equals 0).
struct Position {
  double x = 0;
  double y = 0;
  double z = 0;
  bool operator==(const Position&) const = default;

  // The grid cell and depth band that hold this point; NaN x or y count as
  // the middle, a NaN z as near.
  std::pair<Anchor, Depth> snappedToAnchor() const;
};

struct Placement {
  std::optional<Anchor> anchor;
  std::optional<Depth> depth;
  std::optional<Position> position;
  bool operator==(const Placement&) const = default;

  static Placement anchored(Anchor anchor, std::optional<Depth> depth = std::nullopt) {
    return {anchor, depth, std::nullopt};
  }
  // All three fields: the position and its snapped anchor and depth.
  static Placement live(const Position& position);
};

// The anchor of column `snappedX` (-1, 0, +1, left to right) and row
// `snappedY` (+1 is the top); any other pair gives center.
Anchor anchorFrom(int snappedX, int snappedY);
// far up to 0.25 inclusive, mid up to 0.75 inclusive, near above; NaN gives near.
Depth depthFrom(double snappedZ);

struct CanonicalXY {
  double x;
  double y;
};
CanonicalXY canonicalPosition(Anchor anchor);
double canonicalZ(Depth depth);

} // namespace zeph
