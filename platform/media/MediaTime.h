#pragma once
// A presentation time as a rational number of seconds: value / timescale,
// with validity flags and an epoch, so frame times keep their exact source
// ticks (1/30 s stays 1/30 s) however long the stream runs.
//
// A plain value type; safe to copy between threads.

#include <cstdint>

namespace lanternfly::platform {

struct MediaTime {
  enum Flags : uint32_t {
    Valid = 1u << 0,
    HasBeenRounded = 1u << 1,
    PositiveInfinity = 1u << 2,
    NegativeInfinity = 1u << 3,
    Indefinite = 1u << 4,
  };

  int64_t value = 0;
  int32_t timescale = 0;
  uint32_t flags = 0; // all zero: the invalid time
  int64_t epoch = 0;

  static constexpr MediaTime invalid() { return {}; }
  static constexpr MediaTime zero() { return {0, 1, Valid, 0}; }
  static constexpr MediaTime make(int64_t value, int32_t timescale) { return {value, timescale, Valid, 0}; }
  // Nanosecond ticks, the form monotonic clock readings come in.
  static constexpr MediaTime fromNanoseconds(int64_t ns) { return make(ns, 1'000'000'000); }

  // Valid and not infinite or indefinite: a time that names an instant.
  bool isNumeric() const {
    return (flags & Valid) && timescale > 0 && !(flags & (PositiveInfinity | NegativeInfinity | Indefinite));
  }
  // Seconds as a double; NaN for a time that is not numeric.
  double seconds() const;

  // Three-way comparison of times: all invalid times are equal to each other
  // and order before every valid one; numeric times compare by epoch, then by
  // value/timescale exactly (1/30 equals 2/60).
  static int compare(const MediaTime& a, const MediaTime& b);
  friend bool operator==(const MediaTime& a, const MediaTime& b) { return compare(a, b) == 0; }
};

} // namespace lanternfly::platform
