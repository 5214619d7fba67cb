// Dropped image bytes become private files: their name, mode and directory,
// refusal of a directory that is not ours, leftovers, the size cap, and a
// failed write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "Lanternfly/MainWindow/Model/DroppedImageImport.h"

using namespace lanternfly;
namespace fs = std::filesystem;

namespace {

// Gives each test a root directory of its own with mode 0700. The tests let the import create
// "drops" beneath it, so the mode that directory gets is the import's own doing.
class DroppedImageImportTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::random_device random;
    // Two random numbers in the name keep test processes running at the same time out of each
    // other's directories.
    root_ = fs::temp_directory_path() / ("lf-drop-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(root_);
    ::chmod(root_.c_str(), 0700);
  }
  void TearDown() override {
    // The error_code overloads do not throw, so a "drops" that was never created does not fail the
    // teardown.
    std::error_code ignored;
    // Restores the owner's rights before the removal: entries cannot be deleted from a directory
    // its owner may not write to.
    fs::permissions(root_ / "drops", fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }
  static mode_t modeOf(const fs::path& p) {
    // Zeroed first, so if lstat fails the mode reads as 0 and matches none of the expected ones.
    // lstat reports on a link itself, not on its target.
    struct stat info {};
    ::lstat(p.c_str(), &info);
    // Strips the file type and keeps the permission bits with setuid, setgid and sticky, so a
    // stray special bit fails the comparison too.
    return info.st_mode & 07777;
  }
  fs::path root_;
};

} // namespace

// The extension comes from the bytes, as no name is passed in. The JPEG start with 24 bytes in all
// gives jpg; the same start with 4 + 7 = 11 bytes falls back to png, as do 40 bytes of no known
// format.
TEST_F(DroppedImageImportTest, BytesBecomeAPrivateFileNamedByTheirFormat) {
  const fs::path dir = root_ / "drops";
  struct Case {
    std::string bytes;
    const char* extension;
  } cases[] = {
      {std::string("\xFF\xD8\xFF\xE0", 4) + std::string(20, 'x'), "jpg"},
      {std::string("\xFF\xD8\xFF\xE0", 4) + std::string(7, 'x'), "png"}, // 11 bytes: too short to tell
      {std::string(40, 'z'), "png"},
  };
  for (const Case& c : cases) {
    const DroppedImageImport::Result result = DroppedImageImport::write(dir, c.bytes);
    ASSERT_TRUE(result.file) << result.error;
    const std::string name = result.file->filename().string();
    // The name must be the fixed prefix and an upper-case UUID in groups of 8-4-4-4-12, followed
    // by the extension and nothing more, since regex_match has to cover the whole name.
    EXPECT_TRUE(std::regex_match(name, std::regex("lanternfly-drop-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\." +
                                                  std::string(c.extension))))
        << name;
    EXPECT_EQ(result.file->parent_path(), dir);
    EXPECT_EQ(modeOf(*result.file), 0600u);
    std::ifstream in(*result.file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
  }
  // Nothing in this test created the directory, so write() made it and set this mode.
  EXPECT_EQ(modeOf(dir), 0700u);
}

TEST_F(DroppedImageImportTest, ADirectoryThatIsNotPrivatelyOursIsRefused) {
  // A link to a directory elsewhere, and a directory others may enter.
  fs::create_directories(root_ / "elsewhere");
  ::chmod((root_ / "elsewhere").c_str(), 0700);
  // The link's target is itself a directory of ours with mode 0700, so the link alone can be the
  // reason for the refusal.
  fs::create_symlink(root_ / "elsewhere", root_ / "linked");
  fs::create_directories(root_ / "open");
  ::chmod((root_ / "open").c_str(), 0755);
  for (const char* name : {"linked", "open"}) {
    const DroppedImageImport::Result result = DroppedImageImport::write(root_ / name, std::string(20, 'a'));
    EXPECT_FALSE(result.file) << name;
    EXPECT_FALSE(result.error.empty()) << name;
  }
  // A refusal must come before any write; a file here would mean the link had been followed.
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
  EXPECT_TRUE(fs::is_empty(root_ / "open"));
}

// The cap is inclusive: with a limit of 64, 65 bytes are refused with an error that mentions the
// size, and 64 bytes are written.
TEST_F(DroppedImageImportTest, OversizeAndFailedWritesGiveNoFile) {
  const fs::path dir = root_ / "drops";
  const DroppedImageImport::Result big = DroppedImageImport::write(dir, std::string(65, 'b'), 64);
  EXPECT_FALSE(big.file);
  EXPECT_NE(big.error.find("larger"), std::string::npos) << big.error;
  const DroppedImageImport::Result atCap = DroppedImageImport::write(dir, std::string(64, 'b'), 64);
  ASSERT_TRUE(atCap.file) << atCap.error;
  // Clears the one successful file, so the emptiness check at the end speaks for the failed writes
  // alone.
  fs::remove(*atCap.file);
  if (::geteuid() != 0) {
    // A directory we may not write into (root could).
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0500);
    EXPECT_FALSE(DroppedImageImport::write(dir, std::string(20, 'c')).file);
    ::chmod(dir.c_str(), 0700);
  }
  // A failed write may leave no partial file behind.
  EXPECT_TRUE(!fs::exists(dir) || fs::is_empty(dir));
}

TEST_F(DroppedImageImportTest, LeftoversGoAtStartAndAtExitAndAnswersComeOnTheMainThread) {
  const fs::path dir = root_ / "drops";
  // Written before the import object exists, so it plays the part of a file left by an earlier
  // run.
  const fs::path leftover = *DroppedImageImport::write(dir, std::string(20, 'l')).file;
  std::ofstream(dir / "keep.txt") << "not ours";
  // Runs callbacks only when the test calls runAll(), which is how the test knows the answer was
  // delivered through this executor.
  platform::ManualExecutor main;
  std::optional<DroppedImageImport::Result> answer;
  {
    // The inner scope matters: its end destroys the import, which is the exit clean-up checked
    // after it.
    DroppedImageImport import(dir, main);
    import.importBytes(std::string("\x89PNG", 4) + std::string(20, 'p'), [&](DroppedImageImport::Result r) { answer = r; });
    // The bytes are handled in real time, so the loop keeps draining the executor and sleeps 1 ms
    // whenever nothing ran. The 30 s limit turns a lost answer into a failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answer && std::chrono::steady_clock::now() < deadline) {
      if (main.runAll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(answer && answer->file);
    EXPECT_EQ(answer->file->extension(), ".png");
    EXPECT_TRUE(fs::exists(*answer->file));
    // Checked after the answer has come, by which time the clean-up at start must be done.
    EXPECT_FALSE(fs::exists(leftover));
  }
  // The file existed within the scope, so its absence now is due to the destructor. The clean-up
  // goes by file, not by directory: keep.txt survives both passes.
  EXPECT_FALSE(fs::exists(*answer->file));
  EXPECT_TRUE(fs::exists(dir / "keep.txt"));
}

// The steps build on each other, because environment changes last for the whole process. With a
// runtime directory set, the cache variable is passed over; once it is unset, the cache is used,
// with "Lanternfly" capitalised there.
TEST(DroppedImageImportDirectory, RuntimeDirectoryFirstThenTheCache) {
  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  setenv("XDG_CACHE_HOME", "/home/u/.cache", 1);
  EXPECT_EQ(DroppedImageImport::defaultDirectory(), fs::path("/run/user/4242/lanternfly/drops"));
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(DroppedImageImport::defaultDirectory(), fs::path("/home/u/.cache/Lanternfly/drops"));
  // A relative cache path is not used: the answer comes from HOME plus ".cache" instead.
  // XDG_RUNTIME_DIR is still unset from the step above, or it would win here.
  setenv("XDG_CACHE_HOME", "relative/cache", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(DroppedImageImport::defaultDirectory(), fs::path("/home/u/.cache/Lanternfly/drops"));
}
