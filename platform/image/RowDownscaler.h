#pragma once
// Shrinks a picture while it is decoded, one source row at a time: each
// output pixel is the alpha-weighted mean of the source pixels its box
// covers. Only one output row of sums is held, so a decoder that hands its
// rows over as it makes them never holds the whole source picture.
//
// Not thread-safe; one decode at a time.

#include <cstdint>
#include <vector>

#include "platform/ImageRef.h"

namespace lanternfly::platform::imagedecoding {

class RowDownscaler final {
public:
  // `out` is the output picture (at most the source size on each side).
  RowDownscaler(int sourceWidth, int sourceHeight, Image& out);

  // The next source row, BGRA with straight alpha. Rows past the last are
  // ignored.
  void addRow(const uint8_t* bgra);
  // True once every output row is written.
  bool done() const { return outRow_ >= out_.height; }

private:
  void flushRow();

  const int sourceWidth_;
  const int sourceHeight_;
  Image& out_;
  std::vector<int32_t> columnOf_; // output column of each source column
  std::vector<uint64_t> sums_;    // per output column: B*A, G*A, R*A, A, count
  int sourceRow_ = 0;
  int outRow_ = 0;
};

} // namespace lanternfly::platform::imagedecoding
