#include "platform/json/JsonNesting.h"

namespace lanternfly::platform::JsonNesting {

namespace {

// Calls `f` with each character of `text` outside its strings (quotes
// excluded) until `f` returns false; false then.
template <class F> bool eachOutsideStrings(std::string_view text, F f) {
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i; // the escaped character never ends the string
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (!f(c)) {
      return false;
    }
  }
  return true;
}

} // namespace

bool within(std::string_view text, int limit) {
  int depth = 0;
  return eachOutsideStrings(text, [&](char c) {
    if (c == '[' || c == '{') {
      return ++depth <= limit;
    }
    if (c == ']' || c == '}') {
      --depth;
    }
    return true;
  });
}

bool valuesWithin(std::string_view text, size_t limit) {
  size_t count = 0;
  return eachOutsideStrings(text, [&](char c) {
    return !(c == ',' || c == ':' || c == '[' || c == '{') || ++count <= limit;
  });
}

} // namespace lanternfly::platform::JsonNesting
