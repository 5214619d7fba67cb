#pragma once
// Short texts with bold spans, written as "**bold**" in the source text.
//
// Thread-safe: value types and pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternfly {

struct StyledRun {
  std::string text;
  bool bold = false;
  bool operator==(const StyledRun&) const = default;
};

using StyledText = std::vector<StyledRun>;

// Turns each "**...**" span into a bold run; runs are never empty. None when
// a "**" is left open (the text cannot be read as intended).
std::optional<StyledText> parseBoldMarkup(std::string_view text);

StyledText plainStyledText(std::string text);

// The text without its styling.
std::string plainString(const StyledText& text);

} // namespace lanternfly
