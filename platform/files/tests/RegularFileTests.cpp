/*
 * Exercises reading with a size cap, and moving files out of the way, on real files rather than
 * fakes. The fixture gives each test an empty scratch directory and deletes it afterwards, so
 * tests share no files.
 */
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files/MoveAside.h"
#include "platform/files/RegularFile.h"

using namespace lanternfly::platform;
namespace fs = std::filesystem;

namespace {

class RegularFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id plus test name keeps concurrent runs apart. A reused id could meet leftovers of
    // an aborted run, so the directory is cleared before it is made.
    dir_ = fs::temp_directory_path() / ("lf-regular-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

} // namespace

// Anything but a small regular file is refused before a byte is read: a pipe
// without a writer would block, a device would stream without end.
TEST_F(RegularFileTest, ReadsOnlyRegularFilesUnderTheCap) {
  std::ofstream(dir_ / "small") << "hello";
  fs::create_directory(dir_ / "dir");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // The two links show that a link is judged by its target: this one must be refused as a device,
  // the next one read like the file itself.
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_symlink(dir_ / "small", dir_ / "link");
  // Sparse: one byte over the cap costs no disk space.
  std::ofstream(dir_ / "huge") << "x";
  fs::resize_file(dir_ / "huge", RegularFile::maxBytes + 1);

  struct Case {
    const char* name;
    std::error_code expected;
    const char* text;
  };
  const Case cases[] = {
      {"small", {}, "hello"},
      {"link", {}, "hello"},
      {"missing", std::make_error_code(std::errc::no_such_file_or_directory), ""},
      {"dir", RegularFile::Error::notRegular, ""},
      {"fifo", RegularFile::Error::notRegular, ""},
      {"zero", RegularFile::Error::notRegular, ""},
      {"huge", RegularFile::Error::tooLarge, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old text must be gone after a refusal too, so a caller never mistakes it for file
    // content.
    std::string out = "stale";
    EXPECT_EQ(RegularFile::read(dir_ / c.name, out), c.expected);
    EXPECT_EQ(out, c.text);
  }
  std::string out;
  // The cap is inclusive: "hello" has 5 bytes, so a cap of 4 refuses it and a cap of 5 reads it.
  // An empty error code converts to false.
  EXPECT_EQ(RegularFile::read(dir_ / "small", out, 4), RegularFile::Error::tooLarge);
  EXPECT_FALSE(RegularFile::read(dir_ / "small", out, 5));
  EXPECT_EQ(std::error_code(RegularFile::Error::tooLarge).message(), "larger than 8 MB");
}

TEST_F(RegularFileTest, MoveAsideNeverReplacesAnEarlierFile) {
  std::string error;
  std::vector<fs::path> aside;
  // Both rounds use the same source name, most likely within the same second, so the second move
  // has to find a different target name.
  for (const char* text : {"first", "second"}) {
    std::ofstream(dir_ / "state.json") << text;
    auto where = moveAside(dir_ / "state.json", error);
    ASSERT_TRUE(where) << error;
    EXPECT_EQ(where->filename().string().rfind("state.json.corrupt-", 0), 0u);
    aside.push_back(*where);
  }
  EXPECT_NE(aside[0], aside[1]);
  EXPECT_FALSE(fs::exists(dir_ / "state.json"));
  std::string text;
  // Reading the first target again proves the second move left its content alone.
  EXPECT_FALSE(RegularFile::read(aside[0], text));
  EXPECT_EQ(text, "first");
  EXPECT_FALSE(moveAside(dir_ / "missing", error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}
