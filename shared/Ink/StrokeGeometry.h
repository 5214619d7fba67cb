#pragma once
// Turns one ink stroke (a polyline in viewport pixels with a width and a hex
// colour) into a triangle-strip mesh the compositor draws over the frame: two
// vertices a point, one each side of the centre line, each carrying what the
// fragment stage needs for a soft edge (signed distance from the centre line,
// core half-width, feathered half-width) and an opacity.
//
// Pure functions and plain values; no state, any thread.

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "shared/Ink/InkProfile.h"

namespace zeph {
struct Stroke;
}

namespace lanternfly::StrokeGeometry {

using Point = std::array<double, 2>;

// Six floats in the order the compositor copies into its vertex buffers.
struct Vertex {
  std::array<float, 2> position{0, 0}; // viewport pixels, +y down
  float coreOffset = 0;       // +featherHalfWidth on the left rib, -featherHalfWidth on the right
  float coreHalfWidth = 0;    // half the solid core's width here
  float featherHalfWidth = 0; // half the core plus the feather: the rib's distance from the centre line
  float alpha = 1;            // opacity factor, 0...1
  friend bool operator==(const Vertex&, const Vertex&) = default;
};

struct StrokeMesh {
  std::vector<Vertex> vertices;         // one triangle strip: left, right, left, right...
  std::array<float, 4> color{0, 0, 0, 0}; // straight-alpha RGBA, 0...1

  size_t triangleStripVertexCount() const { return vertices.size(); }
  // Fewer than four vertices draw nothing.
  bool isEmpty() const { return vertices.size() < 4; }
  friend bool operator==(const StrokeMesh&, const StrokeMesh&) = default;
};

// The mesh of `stroke`: its points smoothed `smoothingIterations` times, the
// width and opacity following `profile` along an open stroke, or full width
// and opacity all round a closed loop (which gets no extra closing vertices).
// Points with fewer than two numbers are skipped. No vertices for fewer than
// two points or a stroke of no length.
StrokeMesh tessellate(const zeph::Stroke& stroke, const InkProfile& profile, int smoothingIterations,
                      bool isClosedLoop);

// Corner cutting that keeps both end points: each pass turns n points into
// 2n - 2. Fewer than three points, or fewer than one pass, leave them as they are.
std::vector<Point> smoothPolyline(const std::vector<Point>& points, int iterations);

// "#RRGGBBAA" or "#RRGGBB" (the "#" optional) as RGBA 0...1; opaque white for
// any other text.
std::array<float, 4> parseHexColor(std::string_view text);

} // namespace lanternfly::StrokeGeometry
