#pragma once
// Shares the vertices of an unindexed triangle list. The scene lists every
// triangle's three corners apart, so a vertex shared by six triangles is
// transformed six times; a software rasteriser transforms vertices on the
// thread that draws, before any pixel work starts. Drawn through the index
// instead, each distinct vertex is transformed once, and the triangles,
// their order and their corners are exactly those of the list.
// A plain function of its input; any thread.

#include <cstdint>
#include <span>
#include <vector>

namespace lanternfly {

struct Model3DIndexedVertices {
  std::vector<float> vertices;   // the distinct vertices, in order of first use
  std::vector<uint32_t> indices; // one per input vertex: where it went
};

// `interleaved` holds vertices of `floatsPerVertex` floats each. Vertices are
// shared only when every float is the same bit for bit, so the drawing is
// unchanged.
Model3DIndexedVertices indexVertices(std::span<const float> interleaved, int floatsPerVertex);

} // namespace lanternfly
