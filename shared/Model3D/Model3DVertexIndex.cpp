/*
 * Removes repeated vertices from a float list by hashing each vertex's bits into a linear-probing
 * table, appending the first of its kind to the output and recording for every input vertex the
 * index of its copy.
 */
#include "shared/Model3D/Model3DVertexIndex.h"

#include <bit>
#include <cstring>

namespace lanternfly {

Model3DIndexedVertices indexVertices(std::span<const float> interleaved, int floatsPerVertex) {
  Model3DIndexedVertices out;
  if (floatsPerVertex <= 0)
    return out;
  const size_t stride = static_cast<size_t>(floatsPerVertex);
  // Floats after the last whole vertex are ignored: 10 floats with a stride of 3 give 3 vertices.
  const size_t count = interleaved.size() / stride;
  const size_t bytes = stride * sizeof(float);
  out.indices.resize(count);
  out.vertices.reserve(interleaved.size() / 2);

  // Open addressing over the distinct vertices (slot: distinct index + 1).
  size_t capacity = 16;
  // A power of two lets a mask replace the modulo, and at least half the slots stay empty, so
  // every probe ends.
  while (capacity < count * 2)
    capacity *= 2;
  std::vector<uint32_t> slots(capacity, 0);
  const size_t mask = capacity - 1;
  auto hash = [&](const float* v) {
    uint64_t h = 1469598103934665603ull;
    for (size_t k = 0; k < stride; ++k) {
      h ^= std::bit_cast<uint32_t>(v[k]);
      h *= 1099511628211ull;
      h ^= h >> 29;
    }
    return static_cast<size_t>(h);
  };
  for (size_t i = 0; i < count; ++i) {
    const float* v = interleaved.data() + i * stride;
    size_t slot = hash(v) & mask;
    while (true) {
      const uint32_t held = slots[slot];
      if (held == 0) {
        const uint32_t index = static_cast<uint32_t>(out.vertices.size() / stride);
        out.vertices.insert(out.vertices.end(), v, v + stride);
        slots[slot] = index + 1;
        out.indices[i] = index;
        break;
      }
      // Bits are compared, not values: 0.0 and -0.0 stay apart, while NaNs of the same pattern
      // merge.
      if (std::memcmp(out.vertices.data() + static_cast<size_t>(held - 1) * stride, v, bytes) == 0) {
        out.indices[i] = held - 1;
        break;
      }
      slot = (slot + 1) & mask;
    }
  }
  out.vertices.shrink_to_fit();
  return out;
}

} // namespace lanternfly
