#include <gtest/gtest.h>

#include "platform/text/TextCompare.h"

namespace lanternfly::platform {
namespace {

TEST(TextCompare, ComparesIgnoringCaseButNotLetters) {
  EXPECT_EQ(compareLocalizedCaseInsensitive("Mail", "mail"), 0);
  EXPECT_LT(compareLocalizedCaseInsensitive("Mail", "notes"), 0);
  EXPECT_LT(compareLocalizedCaseInsensitive("notes", "Safari"), 0);
  EXPECT_LT(compareLocalizedCaseInsensitive("", "a"), 0);
  EXPECT_NE(compareLocalizedCaseInsensitive("resume", "r\u00E9sum\u00E9"), 0);
}

TEST(TextCompare, ContainsIgnoringCaseAndTrimsEveryKindOfBlank) {
  EXPECT_TRUE(containsCaseInsensitive("Deck \u2014 PRESENTER Display", "presenter display"));
  EXPECT_FALSE(containsCaseInsensitive("Deck", "presenter display"));
  const std::pair<const char*, const char*> cases[] = {
      {"  Inbox \n", "Inbox"},
      {"\t\r\n", ""},
      {"\u00A0Inbox\u2028", "Inbox"},
      {"In box", "In box"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(trimWhitespaceAndNewlines(in), want) << in;
  }
}

} // namespace
} // namespace lanternfly::platform
