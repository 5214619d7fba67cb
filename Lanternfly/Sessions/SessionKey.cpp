/*
 * Sorts a key's text, character by character, into what the caption keeps and what it refuses, and
 * spells a refused part out as code points. Both walks share one decoder, which reports a bad byte
 * as length 0 and leaves it to the caller to step on. No state is kept between calls.
 */
#include "Lanternfly/Sessions/SessionKey.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace lanternfly::sessions {

namespace {

// The length of the UTF-8 sequence at `s[i]` and its scalar; length 0 for
// an invalid byte.
std::pair<size_t, char32_t> decodeAt(std::string_view s, size_t i) {
  // Bytes C3 A9: C3 gives length 2 and the value 3, then 3 << 6 | 0x29 = 0xE9, so the result is
  // {2, U+00E9}.
  const auto b = static_cast<unsigned char>(s[i]);
  const size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > s.size()) {
    return {0, 0};
  }
  char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < length; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) {
      return {0, 0};
    }
    c = (c << 6) | (cont & 0x3F);
  }
  return {length, c};
}

bool refused(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xE000 && c <= 0xF8FF); }

} // namespace

TypedText splitTypeable(const std::string& utf8) {
  TypedText text;
  const std::string_view s(utf8);
  size_t i = 0;
  while (i < s.size()) {
    const auto [length, c] = decodeAt(s, i);
    if (length == 0) {
      text.refused.append("\xEF\xBF\xBD"); // an invalid byte, shown as U+FFFD
      // Only one byte is skipped, so a good character after a broken lead survives: C3 41 refuses
      // one U+FFFD and keeps the A.
      ++i;
      continue;
    }
    (refused(c) ? text.refused : text.kept).append(s.substr(i, length));
    i += length;
  }
  return text;
}

std::string typeableText(const std::string& utf8) { return splitTypeable(utf8).kept; }

std::string refusedCaptionText(const std::string& refused) {
  std::string names;
  const std::string_view s(refused);
  for (size_t i = 0; i < s.size();) {
    auto [length, c] = decodeAt(s, i);
    if (length == 0) {
      // A length of 0 would keep the loop on this byte for ever.
      length = 1, c = 0xFFFD;
    }
    char name[16];
    std::snprintf(name, sizeof name, "%sU+%04X", names.empty() ? "" : ", ", static_cast<unsigned>(c));
    names += name;
    i += length;
  }
  return "Not typed into the caption (no character to show): " + names;
}

} // namespace lanternfly::sessions
