#include "platform/Log.h"

#include <gtest/gtest.h>

using namespace lanternfly::platform;

TEST(Log, RingKeepsRedactedTextWithSubsystemAndCategory) {
  const Logger& log = Log::get("studio.quillmere.Lanternfly", "LogTests");
  EXPECT_EQ(&log, &Log::get("studio.quillmere.Lanternfly", "LogTests"));
  std::string path = "/home/someone/secret.pdf";
  log.info("opened {} with {} pages, size {:.1f}", Log::priv(path), Log::pub(12), Log::priv(2.5));
  auto entries = Log::recentEntries(1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].subsystem, "studio.quillmere.Lanternfly");
  EXPECT_EQ(entries[0].category, "LogTests");
  EXPECT_EQ(entries[0].message.find("secret"), std::string::npos);
  EXPECT_NE(entries[0].message.find("<private>"), std::string::npos);
  EXPECT_NE(entries[0].message.find("12 pages"), std::string::npos);
}

TEST(Log, PlainMessagesAreKeptAsIsAndRingIsBounded) {
  const Logger& log = Log::get("studio.quillmere.Lanternfly", "LogTests");
  log.warning("value {}", 42);
  EXPECT_EQ(Log::recentEntries(1).at(0).message, "value 42");
  EXPECT_EQ(Log::recentEntries(1).at(0).level, LogLevel::Warning);
  Log::setMinimumLevel(LogLevel::Error); // keep stderr quiet for the flood below
  for (size_t i = 0; i < Log::ringCapacity + 10; ++i) log.info("flood {}", i);
  Log::setMinimumLevel(LogLevel::Info);
  auto all = Log::recentEntries(Log::ringCapacity * 2);
  EXPECT_EQ(all.size(), Log::ringCapacity);
  EXPECT_EQ(all.back().message, "flood " + std::to_string(Log::ringCapacity + 9));
}
