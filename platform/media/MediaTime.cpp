#include "platform/media/MediaTime.h"

#include <limits>

namespace lanternfly::platform {

double MediaTime::seconds() const {
  if (!(flags & Valid)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (flags & PositiveInfinity) {
    return std::numeric_limits<double>::infinity();
  }
  if (flags & NegativeInfinity) {
    return -std::numeric_limits<double>::infinity();
  }
  if ((flags & Indefinite) || timescale <= 0) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return static_cast<double>(value) / static_cast<double>(timescale);
}

namespace {
__extension__ typedef __int128 Int128;

// Rank of the non-numeric kinds, so every pair of times has an order.
int rank(const MediaTime& t) {
  if (!(t.flags & MediaTime::Valid)) return 0;
  if (t.flags & MediaTime::NegativeInfinity) return 1;
  if (t.flags & MediaTime::PositiveInfinity) return 3;
  if ((t.flags & MediaTime::Indefinite) || t.timescale <= 0) return 4;
  return 2;
}
} // namespace

int MediaTime::compare(const MediaTime& a, const MediaTime& b) {
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra != 2) return 0;
  if (a.epoch != b.epoch) return a.epoch < b.epoch ? -1 : 1;
  // Cross-multiplied in 128 bits: exact for any 64-bit value and 32-bit scale.
  Int128 lhs = static_cast<Int128>(a.value) * b.timescale;
  Int128 rhs = static_cast<Int128>(b.value) * a.timescale;
  if (lhs == rhs) return 0;
  return lhs < rhs ? -1 : 1;
}

} // namespace lanternfly::platform
