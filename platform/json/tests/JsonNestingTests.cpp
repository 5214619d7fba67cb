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
