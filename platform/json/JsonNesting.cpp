#include "platform/json/JsonNesting.h"

namespace lanternfly::platform::JsonNesting {

bool within(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i; // the escaped character never ends the string
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
    case '"':
      inString = true;
      break;
    case '[':
    case '{':
      if (++depth > limit) {
        return false;
      }
      break;
    case ']':
    case '}':
      --depth;
      break;
    default:
      break;
    }
  }
  return true;
}

bool valuesWithin(std::string_view text, size_t limit) {
  size_t count = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if ((c == ',' || c == ':' || c == '[' || c == '{') && ++count > limit) {
      return false;
    }
  }
  return true;
}

} // namespace lanternfly::platform::JsonNesting
