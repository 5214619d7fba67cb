#pragma once
// One tessellated ink stroke flattened for the GPU: six floats a vertex
// (x, y in authoring-viewport pixels with +y down, coreOffset, coreHalfWidth,
// featherHalfWidth, alpha), drawn as one triangle strip, with its colour,
// authoring viewport and what it is drawn on: locked to the camera, on the
// slide (its points then are the slide's, see slideInkProjection), or over
// the frame. Flattened when it is built, off
// the render path, so the composite pass uploads it as it is.
//
// A plain value; copy or move it between threads freely.

#include <array>
#include <cstddef>
#include <vector>

namespace lanternfly {

struct StrokeBatch {
  std::vector<float> vertexBuffer;
  int triangleStripVertexCount = 0;
  std::array<float, 4> color{0, 0, 0, 0}; // straight-alpha RGBA
  float viewportWidthPX = 1;              // at least 1
  float viewportHeightPX = 1;             // at least 1
  bool cameraLocked = false;
  bool onSlide = false;

  static constexpr size_t floatsPerVertex = 6;

  // Fewer than four vertices make no visible strip.
  bool isEmpty() const { return triangleStripVertexCount < 4; }
  // Not empty, and the buffer holds every vertex the count says.
  bool isDrawable() const {
    return !isEmpty() && vertexBuffer.size() >= static_cast<size_t>(triangleStripVertexCount) * floatsPerVertex;
  }

  // From a tessellated stroke mesh (vertices with position, coreOffset,
  // coreHalfWidth, featherHalfWidth and alpha, and a colour) and the drawing
  // layer's viewport (widthPX, heightPX as doubles). Templated on the two
  // record types so this header depends on neither.
  template <class Mesh, class Viewport>
  static StrokeBatch fromMesh(const Mesh& mesh, const Viewport& viewport, bool cameraLocked) {
    StrokeBatch batch;
    batch.vertexBuffer.reserve(mesh.vertices.size() * floatsPerVertex);
    for (const auto& v : mesh.vertices) {
      batch.vertexBuffer.insert(batch.vertexBuffer.end(), {component(v.position, 0), component(v.position, 1),
                                                           v.coreOffset, v.coreHalfWidth, v.featherHalfWidth,
                                                           v.alpha});
    }
    batch.triangleStripVertexCount = static_cast<int>(mesh.vertices.size());
    for (size_t i = 0; i < 4; ++i) {
      batch.color[i] = component(mesh.color, i);
    }
    // Raised to 1 while still double, then narrowed.
    batch.viewportWidthPX = static_cast<float>(viewport.widthPX < 1.0 ? 1.0 : viewport.widthPX);
    batch.viewportHeightPX = static_cast<float>(viewport.heightPX < 1.0 ? 1.0 : viewport.heightPX);
    batch.cameraLocked = cameraLocked;
    return batch;
  }

private:
  // Component i of a small vector, whether it indexes ([i]) or names (x, y, z, w).
  template <class V> static float component(const V& v, size_t i) {
    if constexpr (requires { v[0]; }) {
      return static_cast<float>(v[i]);
    } else {
      if (i == 0) return static_cast<float>(v.x);
      if (i == 1) return static_cast<float>(v.y);
      if constexpr (requires { v.z; }) {
        if (i == 2) return static_cast<float>(v.z);
      }
      if constexpr (requires { v.w; }) {
        if (i == 3) return static_cast<float>(v.w);
      }
      return 0.0f;
    }
  }
};

} // namespace lanternfly
