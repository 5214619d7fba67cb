/*
 * Checks the two JSON text scanners with tables of text, limit and expected answer. Most texts
 * appear near their limit, so an off-by-one in either direction fails, and several hide brackets,
 * separators or escaped quotes inside strings.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/json/JsonNesting.h"

using namespace lanternfly::platform;

TEST(JsonNesting, CountsContainersOutsideStrings) {
  struct Case {
    std::string text;
    int limit;
    bool within;
  };
  // In the texts starting with an escaped backslash, the quote after it does end the string: the
  // first bracket closes back to depth 0 and the three openings reach 3, which passes limit 3 and
  // fails limit 2.
  const Case cases[] = {
      {"1", 0, true},
      {"[]", 0, false},
      {"[]", 1, true},
      {R"([{"a":[1]}])", 2, false},
      {R"([{"a":[1]}])", 3, true},
      {R"([[], [], {}])", 2, true}, // siblings do not add up
      {R"(["[[[{{{"])", 1, true},   // brackets in a string
      {R"(["\"[[", "\\", []])", 2, true}, // escaped quotes and backslashes
      {R"(["\\"][[[)", 3, true},
      {R"(["\\"][[[)", 2, false},
      {std::string(513, '[') + std::string(513, ']'), JsonNesting::maxDepth, false},
      {std::string(512, '[') + std::string(512, ']'), JsonNesting::maxDepth, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(JsonNesting::within(c.text, c.limit), c.within);
  }
}

TEST(JsonNesting, CountsValuesOutsideStringsUpToTheLimit) {
  struct Case {
    std::string text;
    size_t limit;
    bool within;
  };
  // The object with "a" and "b" counts 5: two openings, two colons and one comma. The long texts
  // hold one opening and 1997 commas, so 1998 is the smallest limit that passes.
  const Case cases[] = {
      {"1", 0, true},
      {"[1,2,3]", 3, true}, // the array's opening and two separators
      {"[1,2,3]", 2, false},
      {R"({"a":1,"b":[2]})", 5, true},
      {R"({"a":1,"b":[2]})", 4, false},
      {R"(["a,b:c[{", "\",\\", 1])", 3, true}, // separators in strings, escaped quotes
      {"[" + std::string(2000, '0').replace(1, 1997, std::string(1997, ',')) + "]", 1998, true},
      {"[" + std::string(2000, '0').replace(1, 1997, std::string(1997, ',')) + "]", 1997, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(JsonNesting::valuesWithin(c.text, c.limit), c.within);
  }
}
