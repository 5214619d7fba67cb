#pragma once
// A closed interval of 32-bit floats, lower <= upper. A plain value.

namespace lanternfly {

struct ClosedRange {
  float lower = 0;
  float upper = 0;
  friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

} // namespace lanternfly
