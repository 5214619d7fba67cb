/*
 * Checks two small value types without any graphics context. A mesh and a viewport go through
 * StrokeBatch::fromMesh, which accepts the local types below, and the resulting flat buffer,
 * colour and viewport are read back. CompositionMode is checked for equality only.
 */
#include <gtest/gtest.h>

#include "shared/Compositor/CompositionMode.h"
#include "shared/Compositor/StrokeBatch.h"

using namespace lanternfly;

namespace {

// Stand-ins with the shapes of a tessellated mesh and a drawing viewport.
struct MeshVertex {
  std::array<float, 2> position;
  float coreOffset, coreHalfWidth, featherHalfWidth, alpha;
};
struct Mesh {
  std::vector<MeshVertex> vertices;
  std::array<float, 4> color;
};
struct Viewport {
  double widthPX, heightPX;
};

// Gives each field of a vertex a different value, so a swapped or skipped field shows up. Vertex 1
// is 1, 1.5, 2, 3, 4, 5.
Mesh meshOf(int count) {
  Mesh mesh{{}, {0.1f, 0.2f, 0.3f, 0.4f}};
  for (int i = 0; i < count; ++i) {
    float f = static_cast<float>(i);
    mesh.vertices.push_back({{f, f + 0.5f}, f + 1, f + 2, f + 3, f + 4});
  }
  return mesh;
}

} // namespace

TEST(StrokeBatch, FlattensTheMeshSixFloatsAVertex) {
  StrokeBatch batch = StrokeBatch::fromMesh(meshOf(4), Viewport{1280, 720}, true);
  EXPECT_FALSE(batch.isEmpty()) << "a strip of exactly four vertices is drawn";
  EXPECT_EQ(batch.triangleStripVertexCount, 4);
  ASSERT_EQ(batch.vertexBuffer.size(), 24u);
  // Floats 6 to 11 belong to the second vertex: position x and y, then coreOffset, coreHalfWidth,
  // featherHalfWidth and alpha.
  const std::vector<float> second(batch.vertexBuffer.begin() + 6, batch.vertexBuffer.begin() + 12);
  EXPECT_EQ(second, (std::vector<float>{1, 1.5f, 2, 3, 4, 5}));
  EXPECT_EQ(batch.color, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(batch.viewportWidthPX, 1280);
  EXPECT_TRUE(batch.cameraLocked);

  // One vertex under the minimum of four makes the batch empty.
  EXPECT_TRUE(StrokeBatch::fromMesh(meshOf(3), Viewport{1280, 720}, false).isEmpty());
  // A zero width is stored as 1, while the valid height is kept as it is.
  StrokeBatch degenerate = StrokeBatch::fromMesh(meshOf(4), Viewport{0, 720}, false);
  EXPECT_EQ(degenerate.viewportWidthPX, 1);
  EXPECT_EQ(degenerate.viewportHeightPX, 720);
}

TEST(CompositionMode, FullAndSwapCompareByFillMode) {
  EXPECT_EQ(CompositionMode::full(), CompositionMode::full());
  EXPECT_EQ(CompositionMode::swap(SwapFillMode::fit), CompositionMode::swap(SwapFillMode::fit));
  // The fill mode takes part in the comparison, so two swaps can differ.
  EXPECT_NE(CompositionMode::swap(SwapFillMode::fit), CompositionMode::swap(SwapFillMode::fill));
  EXPECT_NE(CompositionMode::swap(SwapFillMode::fit), CompositionMode::full());
}
