/*
 * Checks how a bundled version number is parsed from text and read from a file. One test runs a
 * table of strings through parseBundleVersion; the other rewrites a single file and calls
 * readBundledVersion after each write, then tries paths that are not readable files.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Lanternfly/Installer/BundleVersion.h"

namespace lanternfly {
namespace {

TEST(BundleVersion, ParsesOnlySignedAsciiIntegersThatFit) {
  struct Case {
    const char* text;
    std::optional<int64_t> expected;
  };
  const Case cases[] = {
      {"12", 12},
      {"+12", 12},
      {"-3", -3},
      {"012", 12},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"1.2", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"12a", std::nullopt},
      {"\xd9\xa3", std::nullopt}, // a non-ASCII digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseBundleVersion(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(BundleVersion, ReadsTheOneLineFileBesideTheDaemon) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  auto dir = std::filesystem::temp_directory_path() / ("bundle-version-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // next read. Opening truncates, so each call replaces the whole file.
  auto write = [&](const std::string& text) { std::ofstream(dir / "camd-version", std::ios::binary) << text; };
  write("7\n");
  EXPECT_EQ(readBundledVersion(dir / "camd-version"), 7);
  write("7");
  EXPECT_EQ(readBundledVersion(dir / "camd-version"), 7);
  // One trailing newline is accepted, a second is not.
  write("7\n\n");
  EXPECT_EQ(readBundledVersion(dir / "camd-version"), std::nullopt);
  write("seven\n");
  EXPECT_EQ(readBundledVersion(dir / "camd-version"), std::nullopt);
  EXPECT_EQ(readBundledVersion(dir / "missing"), std::nullopt);
  EXPECT_EQ(readBundledVersion(dir), std::nullopt); // a directory
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace lanternfly
