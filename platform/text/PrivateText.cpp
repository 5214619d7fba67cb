#include "platform/text/PrivateText.h"

#include <cctype>

namespace lanternfly::platform {

namespace {

bool isNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '/' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool isSchemeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
}

// The end of a URL's user information starting at `from` (just after "://"),
// or npos when the authority has none.
size_t userInfoEnd(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '@') {
      return i;
    }
    if (c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || std::isspace(static_cast<unsigned char>(c))) {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

} // namespace

std::string withoutPrivateText(std::string_view text, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') {
    home.remove_suffix(1);
  }
  const bool hideHome = home.size() > 1 && home.front() == '/';
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // A path starts the text, follows a separator, or follows "file://".
    const bool startsName = i == 0 || !isNameCharacter(text[i - 1]) || (i >= 3 && text.substr(i - 3, 3) == "://");
    if (hideHome && startsName && text.substr(i, home.size()) == home &&
        (i + home.size() == text.size() || !isNameCharacter(text[i + home.size()]) || text[i + home.size()] == '/')) {
      out += '~';
      i += home.size();
      continue;
    }
    if (text.substr(i, 3) == "://" && i > 0 && isSchemeCharacter(text[i - 1])) {
      const size_t at = userInfoEnd(text, i + 3);
      if (at != std::string_view::npos && at > i + 3) {
        out += "://<private>@";
        i = at + 1;
        continue;
      }
    }
    out += text[i];
    ++i;
  }
  return out;
}

} // namespace lanternfly::platform
