#pragma once
// Crops, mirrors and enlarges a BGRA picture into a larger one on the CPU,
// sampling as the GPU samples a linearly filtered, clamp-to-edge texture
// drawn over the whole destination: destination pixel centres map into the
// crop rectangle, and each byte is the two-way linear blend of the four
// nearest source pixels with weights in 1/256 steps. Rows and columns are
// filtered once each (columns per source row, then rows per destination
// row), with AVX2 where the processor has it.
//
// The per-column and per-row tables are kept between calls with the same
// geometry. Not thread-safe; one instance per caller.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "shared/Compositor/CompositeGeometry.h"

namespace lanternfly {

class BilinearScaler final {
public:
  struct Geometry {
    int sourceWidth = 0;
    int sourceHeight = 0;
    CompositeGeometry::UVRect crop; // the part of the source shown, normalised
    bool mirror = false;            // the destination's left column shows the crop's right edge
    int width = 0;                  // destination
    int height = 0;
    bool operator==(const Geometry& o) const {
      return sourceWidth == o.sourceWidth && sourceHeight == o.sourceHeight && crop.u0 == o.crop.u0 &&
             crop.v0 == o.crop.v0 && crop.u1 == o.crop.u1 && crop.v1 == o.crop.v1 && mirror == o.mirror &&
             width == o.width && height == o.height;
    }
  };

  // Whether `g` is a case this scaler takes: the crop is no wider than the
  // destination (an enlargement or the same width; a reduction needs a
  // filter over more than two columns) and both sizes are at least 2.
  static bool handles(const Geometry& g);

  // Fills the destination (rows `dstStride` bytes apart) from the source.
  // False when handles(g) is false.
  bool scale(const Geometry& g, const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride);

  // As above, with the source's rows handed over one at a time as they are
  // needed: `row(index)` is called with increasing indices, and each row is
  // read before the next call, so a caller can make the source as it goes.
  using RowSource = std::function<const uint8_t*(int index)>;
  bool scale(const Geometry& g, const RowSource& row, uint8_t* dst, size_t dstStride);

  // The same for a reduction as well, with the two taps a side that GL's
  // linearly filtered draw or blit takes whatever the ratio (no area
  // filter): for a picture GL would otherwise draw. False when a size is
  // under 2 or the crop is empty.
  bool scaleAsDrawn(const Geometry& g, const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride);

  struct Tap {
    int index;      // the left (top) source pixel, 0 ... size - 2
    int16_t weight; // of the right (lower) one, 0 ... 256
  };

private:
  static std::vector<Tap> taps(int sourceSize, float t0, float t1, bool reverse, int size);
  void prepare(const Geometry& g);
  bool run(const Geometry& g, const RowSource& row, uint8_t* dst, size_t dstStride);
  void filterColumns(const uint8_t* sourceRow, uint8_t* out) const;

  Geometry geometry_;
  bool prepared_ = false;
  bool avx2_ = false;
  std::vector<Tap> columns_;
  std::vector<Tap> rows_;
  // Columns in blocks of eight destination pixels whose sources lie within
  // nine neighbouring source pixels: the block's first source pixel and each
  // pixel's offset from it; blocks that do not fit are filtered one by one.
  std::vector<int> blockBase_;
  std::vector<int32_t> blockOffsets_;
  std::vector<int16_t> columnWeights_; // each column's weight four times (one per byte)
  std::vector<uint8_t> rowA_, rowB_;   // two source rows, column-filtered
};

} // namespace lanternfly
