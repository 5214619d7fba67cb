/*
 * Turns version texts into lists of numbers and orders two such lists. `parseVersion` cuts a text
 * at its dots and has `pieceNumber` read each piece that is not empty; that function converts the
 * leading run measured by `numericPrefixLength`. `compareVersions` parses both sides and lets the
 * first differing position decide. Malformed text is no error: an unreadable piece becomes 0 and
 * keeps its position.
 */
#include "Lanternfly/Update/VersionCompare.h"

#include <algorithm>
#include <charconv>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lanternfly::VersionCompare {

namespace {

bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The length of the piece's leading run of characters that are numeric in the
// Unicode sense (digits of any script, fractions, numerals); malformed UTF-8
// ends the run.
size_t numericPrefixLength(std::string_view piece) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
  const auto length = static_cast<int32_t>(piece.size());
  int32_t offset = 0;
  while (offset < length) {
    int32_t next = offset;
    UChar32 c = 0;
    // U8_NEXT moves `next` past one whole character and makes `c` negative for malformed bytes.
    // `offset` follows only once the character is accepted, so the run never ends inside one.
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) {
      break;
    }
    offset = next;
  }
  return static_cast<size_t>(offset);
}

// The run is measured in the Unicode sense first so that mixed digits spoil the whole piece: "1²"
// gives a run of both characters, fails the ASCII test and reads as 0, not 1.
int64_t pieceNumber(std::string_view piece) {
  std::string_view run = piece.substr(0, numericPrefixLength(piece));
  if (run.empty() || !std::all_of(run.begin(), run.end(), [](char c) { return isAsciiDigit(c); })) {
    return 0; // digits of another script, a fraction, a numeral
  }
  int64_t value = 0;
  auto [ptr, error] = std::from_chars(run.data(), run.data() + run.size(), value);
  if (error != std::errc() || ptr != run.data() + run.size()) {
    return 0; // overflow
  }
  return value;
}

} // namespace

std::vector<int64_t> parseVersion(std::string_view text) {
  std::vector<int64_t> numbers;
  while (!text.empty()) {
    size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    if (!piece.empty()) {
      numbers.push_back(pieceNumber(piece));
    }
    if (dot == std::string_view::npos) {
      break;
    }
    text.remove_prefix(dot + 1);
  }
  return numbers;
}

Order compareVersions(std::string_view a, std::string_view b) {
  const auto left = parseVersion(a);
  const auto right = parseVersion(b);
  const size_t n = std::max(left.size(), right.size());
  for (size_t i = 0; i < n; ++i) {
    const int64_t x = i < left.size() ? left[i] : 0;
    const int64_t y = i < right.size() ? right[i] : 0;
    if (x != y) {
      return x < y ? Order::older : Order::newer;
    }
  }
  return Order::same;
}

} // namespace lanternfly::VersionCompare
