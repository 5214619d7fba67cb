/*
 * Checks the triangle strip that tessellate builds from a document stroke, its profile, a number
 * of smoothing passes and a closed flag. Each point that is left after reading and smoothing gives
 * two neighbouring vertices, left then right, pushed out along the normal by half the envelope's
 * width plus a feather of 3.5 px. Straight strokes along the x axis keep the expected numbers
 * simple, since a vertex's y is then its distance from the centre line.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "document-format/Content.h"
#include "shared/Ink/StrokeGeometry.h"

using namespace lanternfly::StrokeGeometry;

namespace {

// A straight stroke along +x from (0, 0), a point every `step` px.
zeph::Stroke straight(double length, double step, double width, const char* color = "#FF000080") {
  zeph::Stroke stroke{color, width, {}};
  // The small tolerance keeps the last point when repeated addition of a fractional step ends
  // slightly above the length.
  for (double x = 0; x <= length + 1e-9; x += step) stroke.points.push_back({x, 0});
  return stroke;
}

// Distance of vertex pair i's left rib from the centre line, its alpha.
struct Pair {
  float distance, alpha;
};
// Works only for strokes on the x axis, where the two ribs mirror each other in y. Besides reading
// the pair it checks that coreOffset runs from plus to minus the feathered half width across the
// strip.
Pair pairAt(const StrokeMesh& mesh, size_t i) {
  const Vertex& left = mesh.vertices[2 * i];
  const Vertex& right = mesh.vertices[2 * i + 1];
  EXPECT_FLOAT_EQ(left.position[1], -right.position[1]);
  EXPECT_FLOAT_EQ(left.coreOffset, left.featherHalfWidth);
  EXPECT_FLOAT_EQ(right.coreOffset, -right.featherHalfWidth);
  EXPECT_EQ(left.alpha, right.alpha);
  return {left.position[1], left.alpha};
}

} // namespace

TEST(StrokeTessellation, AnOpenStrokeSwellsTapersAndFadesAlongTheDrawProfile) {
  // 200 px at width 8 with a point every 10 px: the head is the first 8 %,
  // the width taper the last 20 %, the fade the last 12 px (6 %).
  StrokeMesh mesh = tessellate(straight(200, 10, 8), InkProfile::kestrelDraw(), 0, false);
  // 21 points, both ends included, with two vertices each.
  ASSERT_EQ(mesh.triangleStripVertexCount(), 42u);
  EXPECT_FALSE(mesh.isEmpty());
  EXPECT_EQ(mesh.color, (std::array<float, 4>{1, 0, 0, 128 / 255.0f}));
  struct Row {
    size_t point; // at point * 10 px
    float distance, alpha;
  };
  // Distances are half the envelope's width plus the feather. Point 1 lies at t = 0.05, 0.625 of
  // the way up the head: the width is 8 * (0.1875 + 0.8125 * 0.625) = 5.5625, so the distance is
  // 2.78125 + 3.5 = 6.28125.
  for (const Row& row : std::vector<Row>{
           {0, 0.75f + 3.5f, 1},
           {1, 0.5f * 8 * (0.1875f + 0.8125f * 0.05f / 0.08f) + 3.5f, 1},
           {2, 7.5f, 1},
           {10, 7.5f, 1},
           {16, 7.5f, 1},
           {18, 0.5f * 8 * (1 + (0.1875f - 1) * 0.5f) + 3.5f, 1},
           {19, 0.5f * 8 * (1 + (0.1875f - 1) * 0.75f) + 3.5f, 1 - 0.01f / 0.06f},
           {20, 0.75f + 3.5f, 0},
       }) {
    Pair pair = pairAt(mesh, row.point);
    EXPECT_NEAR(pair.distance, row.distance, 1e-4) << "point " << row.point;
    EXPECT_NEAR(pair.alpha, row.alpha, 1e-5) << "point " << row.point;
    EXPECT_FLOAT_EQ(mesh.vertices[2 * row.point].position[0], 10.0f * static_cast<float>(row.point));
    // coreHalfWidth leaves the feather out, so it is the distance less 3.5.
    EXPECT_NEAR(mesh.vertices[2 * row.point].coreHalfWidth, row.distance - 3.5f, 1e-4);
  }
}

TEST(StrokeTessellation, AClosedLoopHasFullWidthAndOpacityAllRound) {
  // The same points as in the open stroke; the closed flag alone switches the tapers and the fade
  // off.
  StrokeMesh mesh = tessellate(straight(200, 10, 8), InkProfile::kestrelDraw(), 0, true);
  ASSERT_EQ(mesh.vertices.size(), 42u);
  for (size_t i = 0; i < 21; ++i) {
    EXPECT_FLOAT_EQ(mesh.vertices[2 * i].featherHalfWidth, 7.5f) << i;
    EXPECT_FLOAT_EQ(mesh.vertices[2 * i].alpha, 1) << i;
  }
  // A square loop: at a corner the tangent bisects the two edges.
  zeph::Stroke square{"#FFFFFFFF", 2, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
  StrokeMesh loop = tessellate(square, InkProfile::kestrelDraw(), 0, true);
  ASSERT_EQ(loop.vertices.size(), 8u) << "no closing vertices";
  // Half of width 2 plus the feather is 4.5, split equally between x and y by the diagonal normal.
  // The tangent at the first corner runs from its neighbour (0, 10) to its other neighbour (10,
  // 0).
  const float d = 4.5f / std::sqrt(2.0f);
  EXPECT_NEAR(loop.vertices[0].position[0], d, 1e-5);  // tangent (1, -1)/√2 → normal (1, 1)/√2
  EXPECT_NEAR(loop.vertices[0].position[1], d, 1e-5);
}

TEST(StrokeTessellation, DegenerateStrokesGiveNoVertices) {
  struct Case {
    const char* what;
    zeph::Stroke stroke;
  };
  // A direction needs two distinct readable points. In the row with short points only (7, 7) can
  // be read, which leaves a single point.
  for (const Case& c : std::vector<Case>{
           {"no points", {"#FFFFFFFF", 4, {}}},
           {"one point", {"#FFFFFFFF", 4, {{5, 5}}}},
           {"coinciding points", {"#FFFFFFFF", 4, {{5, 5}, {5, 5}, {5, 5}}}},
           {"points too short to read", {"#FFFFFFFF", 4, {{5}, {}, {7, 7}}}},
           {"not a number", {"#FFFFFFFF", 4, {{0, 0}, {NAN, 1}}}},
       }) {
    StrokeMesh mesh = tessellate(c.stroke, InkProfile::kestrelDraw(), 3, false);
    EXPECT_TRUE(mesh.vertices.empty()) << c.what;
    EXPECT_TRUE(mesh.isEmpty()) << c.what;
    EXPECT_EQ(mesh.color, (std::array<float, 4>{1, 1, 1, 1})) << c.what;
  }
  StrokeMesh two;
  // One vertex pair spans no triangle, so a mesh can hold vertices and still count as empty.
  two.vertices.resize(2);
  EXPECT_TRUE(two.isEmpty());
  two.vertices.resize(4);
  EXPECT_FALSE(two.isEmpty());
}

TEST(StrokeTessellation, ReadsPointsLikeTheDocumentAndSmooths) {
  // Short points are skipped and extra numbers ignored; 4 points smoothed
  // three times become 18 (36 vertices).
  zeph::Stroke stroke{"#00FF00", 6, {{0, 0, 9}, {1}, {40, 0}, {40, 40, 1, 2}, {0, 40}}};
  StrokeMesh mesh = tessellate(stroke, InkProfile::fingerpaintPaint(), 3, false);
  EXPECT_EQ(mesh.vertices.size(), 36u);
  EXPECT_EQ(mesh.color, (std::array<float, 4>{0, 1, 0, 1}));
  // The first and last segments are horizontal, so the end normals are vertical and the end
  // vertices keep their points' x of 0.
  EXPECT_FLOAT_EQ(mesh.vertices[0].position[0], 0);
  EXPECT_FLOAT_EQ(mesh.vertices[35].position[0], 0);
}

TEST(StrokeTessellation, ANegativeWidthLeavesOnlyTheFeather) {
  StrokeMesh mesh = tessellate(straight(100, 50, -3), InkProfile::kestrelDraw(), 0, false);
  ASSERT_EQ(mesh.vertices.size(), 6u);
  for (const Vertex& v : mesh.vertices) {
    // The core is limited to 0 instead of going to -1.5, which would pull the ribs in towards the
    // centre line.
    EXPECT_EQ(v.coreHalfWidth, 0);
    EXPECT_FLOAT_EQ(v.featherHalfWidth, 3.5f);
  }
}
