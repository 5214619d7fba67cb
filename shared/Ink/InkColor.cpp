/*
 * Translates between palette entries, their names and hex texts, and colour components. The enum
 * value of an InkColor indexes one table holding its name and hex, and the reverse lookups walk
 * the palette and compare. Parsing trims and measures the text first, then reads it as a single
 * integer and cuts that into bytes.
 */
#include "shared/Ink/InkColor.h"

#include <cctype>
#include <cstdint>
#include <string>

namespace lanternfly {

namespace {

struct Entry {
  std::string_view rawValue;
  std::string_view hex;
};

// The order must be that of InkColor::Case, because rawValue() and hex() index this table with the
// enum value. The last two digits are alpha: E6 is 230 of 255, about 0.9.
constexpr std::array<Entry, 9> kEntries{{
    {"red", "#E55B5BE6"},
    {"orange", "#E89248E6"},
    {"yellow", "#E3B948E6"},
    {"green", "#5FB57FE6"},
    {"blue", "#5C8FCCE6"},
    {"indigo", "#7A6FCBE6"},
    {"violet", "#A874C6E6"},
    {"white", "#FFFFFFE6"},
    {"black", "#1A1A1AE6"},
}};

// The cast matters because std::isspace is undefined for negative char values.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the leading hexadecimal digits (after white space and an optional
// "0x"), as the platform's hex scanners do; nothing when there is no digit.
std::optional<uint64_t> scanLeadingHex(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  // The prefix is skipped only when a hexadecimal digit follows it; otherwise the "0" is itself
  // read as the number.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      hexDigit(text[i + 2]) >= 0) {
    i += 2;
  }
  if (i >= text.size() || hexDigit(text[i]) < 0) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (; i < text.size() && hexDigit(text[i]) >= 0; ++i) {
    // Each digit shifts the value by four bits. The eight digits colorFromHex lets through at most
    // need 32 bits, so nothing is lost at the top.
    value = (value << 4) | static_cast<uint64_t>(hexDigit(text[i]));
  }
  return value;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

} // namespace

std::optional<InkColor> InkColor::fromRawValue(std::string_view rawValue) {
  for (InkColor c : palette()) {
    if (c.rawValue() == rawValue) return c;
  }
  return std::nullopt;
}

std::string_view InkColor::rawValue() const { return kEntries[value_].rawValue; }

std::string_view InkColor::hex() const { return kEntries[value_].hex; }

SrgbColor InkColor::color() const { return colorFromHex(hex()).value_or(SrgbColor{1, 1, 1, 1}); }

const std::array<InkColor, 9>& InkColor::palette() {
  static const std::array<InkColor, 9> cases{red, orange, yellow, green, blue, indigo, violet, white, black};
  return cases;
}

std::optional<SrgbColor> InkColor::colorFromHex(std::string_view hex) {
  while (!hex.empty() && isSpace(hex.front())) hex.remove_prefix(1);
  while (!hex.empty() && isSpace(hex.back())) hex.remove_suffix(1);
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  // Measured after the "#" is removed, since the length decides below whether the last byte is
  // alpha.
  if (hex.size() != 6 && hex.size() != 8) {
    return std::nullopt;
  }
  auto value = scanLeadingHex(hex);
  if (!value) {
    return std::nullopt;
  }
  // For "#E55B5BE6", a shift of 24 leaves E5, which is 229 / 255, about 0.898. With six digits red
  // sits at shift 16 instead, and alpha is set to 1.
  auto byte = [&](int shift) { return static_cast<double>((*value >> shift) & 0xff) / 255.0; };
  if (hex.size() == 8) {
    return SrgbColor{byte(24), byte(16), byte(8), byte(0)};
  }
  return SrgbColor{byte(16), byte(8), byte(0), 1.0};
}

std::optional<InkColor> InkColor::match(std::string_view hex) {
  // Both sides are upper-cased, so "#ffffffe6" finds white, while "#FFFFFF" finds nothing because
  // it lacks the alpha digits.
  const std::string wanted = upper(hex);
  for (InkColor c : palette()) {
    if (upper(c.hex()) == wanted) return c;
  }
  return std::nullopt;
}

} // namespace lanternfly
