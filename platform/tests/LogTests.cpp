#include "platform/Log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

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

// Once the log has its file: the folder becomes the user's alone and the
// file is theirs (0600); the file holds private values hidden and paths in
// the home folder from "~", as the diagnostics report does; warnings are in
// the file at once, other lines within about a second; and stderr keeps to
// warnings and errors. (The last file test of this process: the file stays.)
TEST(Log, TheFileIsPrivateRedactedFlushedAndStderrCarriesWarningsOnly) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("lf-log-test-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path folder = root / "state" / "Lanternfly";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const std::string home = (root / "home").string();
  ::setenv("HOME", home.c_str(), 1);
  ASSERT_TRUE(Log::enableFileOutput(folder));
  const fs::path file = folder / Log::fileName;
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const auto contents = [&] {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const Logger& log = Log::get("studio.quillmere.Lanternfly", "LogTests");
  testing::internal::CaptureStderr();
  const std::string deck = home + "/Talks/secret.pdf";
  log.warning("deck {} at {} failed", Log::priv(deck), home + "/Talks/open.pdf");
  log.info("an ordinary line");
  const std::string onStderr = testing::internal::GetCapturedStderr();
  const std::string written = contents();
  EXPECT_NE(written.find("deck <private> at ~/Talks/open.pdf failed"), std::string::npos) << written;
  EXPECT_EQ(written.find(home), std::string::npos) << written;
  EXPECT_NE(onStderr.find("failed"), std::string::npos) << onStderr;
  EXPECT_EQ(onStderr.find("an ordinary line"), std::string::npos) << onStderr;
  // The info line reaches the file by itself (the flusher runs every second).
  bool flushed = false;
  for (int i = 0; i < 300 && !flushed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    flushed = contents().find("an ordinary line") != std::string::npos;
  }
  EXPECT_TRUE(flushed);
  fs::remove_all(root);
}
