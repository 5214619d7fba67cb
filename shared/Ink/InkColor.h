#pragma once
// The fixed palette of ink colours the presenter picks from. Ink colours
// travel as text ("#RRGGBBAA"); this turns that text into a colour for the
// user interface and finds the palette entry of a hex text.
//
// A plain value; every function is pure and callable from any thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "shared/Ink/SrgbColor.h"

namespace lanternfly {

class InkColor final {
public:
  enum Case : uint8_t { red, orange, yellow, green, blue, indigo, violet, white, black };

  constexpr InkColor(Case value) : value_(value) {}

  // The case whose name equals `rawValue` exactly (case-sensitive).
  static std::optional<InkColor> fromRawValue(std::string_view rawValue);
  // The case name: "red", "orange", ...
  std::string_view rawValue() const;
  // "#" and eight upper-case hexadecimal digits, RRGGBBAA.
  std::string_view hex() const;
  // The colour of hex(); white if it could not be read.
  SrgbColor color() const;
  Case value() const { return value_; }

  // All nine cases in palette order (red ... black).
  static const std::array<InkColor, 9>& palette();
  static const std::array<InkColor, 9>& allCases() { return palette(); }
  // The ink the application starts with: white's hex.
  static constexpr std::string_view defaultHex = "#FFFFFFE6";

  // The colour of a hex text "#RRGGBBAA" or "#RRGGBB" (the "#" optional,
  // white space around it ignored); nothing when it has another length or no
  // leading hexadecimal digit.
  static std::optional<SrgbColor> colorFromHex(std::string_view hex);
  // The first palette entry whose hex equals `hex` ignoring case; the text is
  // compared whole (no trimming, the "#" included).
  static std::optional<InkColor> match(std::string_view hex);

  friend bool operator==(InkColor a, InkColor b) { return a.value_ == b.value_; }

private:
  Case value_;
};

} // namespace lanternfly

template <> struct std::hash<lanternfly::InkColor> {
  size_t operator()(lanternfly::InkColor c) const noexcept { return std::hash<std::string_view>()(c.rawValue()); }
};
