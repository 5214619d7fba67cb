/*
 * Splits marked-up text into runs by flipping one bold flag at each marker, and joins runs back
 * into plain text.
 */
#include "Lanternfly/Onboarding/StyledText.h"

namespace lanternfly {

std::optional<StyledText> parseBoldMarkup(std::string_view text) {
  StyledText runs;
  bool bold = false;
  size_t start = 0;
  for (;;) {
    size_t marker = text.find("**", start);
    std::string_view piece = text.substr(start, marker == std::string_view::npos ? std::string_view::npos : marker - start);
    if (!piece.empty()) {
      runs.push_back({std::string(piece), bold});
    }
    if (marker == std::string_view::npos) {
      break;
    }
    // "a**b**" gives "a" plain and "b" bold; the empty piece after the last marker is dropped, and
    // the flag ends false, so the text is accepted.
    bold = !bold;
    start = marker + 2;
  }
  if (bold) {
    return std::nullopt;
  }
  return runs;
}

StyledText plainStyledText(std::string text) {
  if (text.empty()) {
    return {};
  }
  return {{std::move(text), false}};
}

std::string plainString(const StyledText& text) {
  std::string out;
  for (const StyledRun& run : text) {
    out += run.text;
  }
  return out;
}

} // namespace lanternfly
