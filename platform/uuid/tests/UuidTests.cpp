/*
 * Checks the text layout on random and fixed values, and that generated identifiers differ while
 * copies compare equal.
 */
#include "platform/uuid/Uuid.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>

using lanternfly::platform::Uuid;

TEST(Uuid, TextFormsAreVersion4InBothCases) {
  Uuid uuid = Uuid::random();
  EXPECT_TRUE(std::regex_match(uuid.text(), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << uuid.text();
  EXPECT_TRUE(std::regex_match(uuid.text(true), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << uuid.text(true);

  Uuid fixed;
  // Multiples of 17 repeat one hex digit, from 0x00 to 15 * 17 = 0xff, so a misplaced byte or
  // hyphen shows.
  for (size_t i = 0; i < 16; ++i) fixed.bytes[i] = static_cast<uint8_t>(i * 17);
  EXPECT_EQ(fixed.text(), "00112233-4455-6677-8899-AABBCCDDEEFF");
}

TEST(Uuid, RandomIdentifiersDiffer) {
  std::set<std::string> seen;
  // The set drops duplicates, so any repeat leaves fewer than 1000.
  for (int i = 0; i < 1000; ++i) seen.insert(Uuid::random().text());
  EXPECT_EQ(seen.size(), 1000u);
  Uuid a = Uuid::random();
  Uuid b = a;
  EXPECT_EQ(a, b);
  EXPECT_NE(a, Uuid::random());
}
