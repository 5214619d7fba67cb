/*
 * Source columns are assigned to output columns once, at construction. addRow then adds each
 * source row into per-column sums, and flushRow turns the sums into one output row and zeroes them
 * for the next. Rows must come top to bottom, since their position is only counted.
 */
#include "platform/image/RowDownscaler.h"

#include <algorithm>

namespace lanternfly::platform::imagedecoding {

namespace {
constexpr size_t kSlots = 5;
} // namespace

RowDownscaler::RowDownscaler(int sourceWidth, int sourceHeight, Image& out)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), out_(out),
      columnOf_(static_cast<size_t>(sourceWidth)), sums_(static_cast<size_t>(out.width) * kSlots) {
  for (int x = 0; x < sourceWidth; ++x) {
    // Rounds down: 5 columns into 2 map to 0 0 0 1 1.
    columnOf_[static_cast<size_t>(x)] =
        static_cast<int32_t>(std::min<int64_t>(int64_t{x} * out.width / sourceWidth, out.width - 1));
  }
}

void RowDownscaler::addRow(const uint8_t* bgra) {
  if (done()) {
    return;
  }
  for (int x = 0; x < sourceWidth_; ++x) {
    const uint8_t* p = bgra + 4 * static_cast<size_t>(x);
    uint64_t* s = sums_.data() + static_cast<size_t>(columnOf_[static_cast<size_t>(x)]) * kSlots;
    const uint64_t a = p[3];
    s[0] += p[0] * a;
    s[1] += p[1] * a;
    s[2] += p[2] * a;
    s[3] += a;
    s[4] += 1;
  }
  ++sourceRow_;
  // The output row this source row belongs to ends where the next one starts.
  const int64_t nextStart = (int64_t{outRow_} + 1) * sourceHeight_ / out_.height;
  // With 5 rows into 2, the first output row closes after 5 / 2 = 2 source rows and the second
  // takes the other 3.
  if (sourceRow_ >= nextStart || sourceRow_ >= sourceHeight_) {
    flushRow();
  }
}

void RowDownscaler::flushRow() {
  uint8_t* row = out_.bgra.data() + out_.stride * static_cast<size_t>(outRow_);
  for (int x = 0; x < out_.width; ++x) {
    uint64_t* s = sums_.data() + static_cast<size_t>(x) * kSlots;
    uint8_t* p = row + 4 * static_cast<size_t>(x);
    const uint64_t alpha = s[3];
    // At least 1, so a column that received no pixels does not divide by zero.
    const uint64_t count = std::max<uint64_t>(s[4], 1);
    for (int c = 0; c < 3; ++c) {
      // Dividing by the alpha sum keeps transparent pixels from tinting the result: blue 10 opaque
      // and 200 transparent give 10, with alpha 128.
      p[c] = alpha ? static_cast<uint8_t>((s[c] + alpha / 2) / alpha) : 0;
    }
    p[3] = static_cast<uint8_t>((alpha + count / 2) / count);
    std::fill(s, s + kSlots, 0);
  }
  ++outRow_;
}

} // namespace lanternfly::platform::imagedecoding
