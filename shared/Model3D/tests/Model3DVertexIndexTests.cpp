/*
 * Checks that indexVertices() turns a flat list of floats into distinct vertices plus one index
 * per listed vertex, from which the list can be rebuilt. Small cases compare bits and numbering,
 * and a large grid checks the count when most of the listed vertices are repeats.
 */
#include "shared/Model3D/Model3DVertexIndex.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

using namespace lanternfly;

namespace {

// Vertices of two floats (a position on a line and one attribute).
struct Case {
  const char* name;
  std::vector<float> list;
  // Expected number of vertices after merging, where two are the same if both floats have the same
  // bits.
  size_t distinct;
};

} // namespace

TEST(Model3DVertexIndex, TheIndexRebuildsTheListBitForBitWithEachDistinctVertexOnce) {
  const Case cases[] = {
      {"empty", {}, 0},
      {"a quad's two triangles share an edge", {0, 0, 1, 0, 2, 0, 2, 0, 1, 0, 3, 0}, 4},
      {"every vertex different", {0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0}, 6},
      {"same place, another attribute", {0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 2}, 3},
      {"zero and negative zero are kept apart", {0, 0, -0.0f, 0, 0, 0}, 2},
      {"one vertex repeated", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Model3DIndexedVertices indexed = indexVertices(c.list, 2);
    ASSERT_EQ(indexed.indices.size(), c.list.size() / 2);
    EXPECT_EQ(indexed.vertices.size(), c.distinct * 2);
    // The index that the next unseen vertex has to get. For the quad the indices are 0, 1, 2, 2,
    // 1, 3 and this runs 1, 2, 3, 3, 3, 4; a larger index would mean a skipped number.
    uint32_t nextNew = 0;
    for (size_t i = 0; i < indexed.indices.size(); ++i) {
      const uint32_t index = indexed.indices[i];
      ASSERT_LT(size_t{index} * 2 + 1, indexed.vertices.size());
      // Distinct vertices are numbered in order of first use.
      ASSERT_LE(index, nextNew);
      if (index == nextNew)
        ++nextNew;
      for (int k = 0; k < 2; ++k) {
        // Bits are compared because 0.0f == -0.0f is true and would hide a merge of the two.
        EXPECT_EQ(std::bit_cast<uint32_t>(indexed.vertices[index * 2 + k]), std::bit_cast<uint32_t>(c.list[i * 2 + k]))
            << "vertex " << i;
      }
    }
  }
}

TEST(Model3DVertexIndex, AGridOfSharedCornersKeepsOneVertexPerCorner) {
  // 300 x 300 quads, each as two triangles listed corner by corner: enough
  // vertices that a table that never grew or a weak hash would show.
  constexpr int n = 300;
  std::vector<float> list;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const float corners[6][2] = {{float(x), float(y)},         {float(x + 1), float(y)},
                                   {float(x + 1), float(y + 1)}, {float(x), float(y)},
                                   {float(x + 1), float(y + 1)}, {float(x), float(y + 1)}};
      for (const auto& corner : corners) list.insert(list.end(), {corner[0], corner[1], 0.5f});
    }
  }
  const Model3DIndexedVertices indexed = indexVertices(list, 3);
  // Of the 540,000 vertices listed, 301 * 301 = 90,601 remain, with three floats each.
  EXPECT_EQ(indexed.vertices.size(), size_t{(n + 1) * (n + 1)} * 3);
  ASSERT_EQ(indexed.indices.size(), list.size() / 3);
  for (size_t i = 0; i < indexed.indices.size(); ++i) {
    // Whole numbers up to 300 are exact in floats, so plain equality is enough.
    ASSERT_EQ(indexed.vertices[indexed.indices[i] * 3], list[i * 3]);
    ASSERT_EQ(indexed.vertices[indexed.indices[i] * 3 + 1], list[i * 3 + 1]);
  }
}
