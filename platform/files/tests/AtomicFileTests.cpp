#include <filesystem>
#include <fstream>
#include <sstream>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files/AtomicFile.h"

using namespace lanternfly::platform;
namespace fs = std::filesystem;

namespace {
std::string contents(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
} // namespace

TEST(AtomicFile, ReplacesWholeFileAndAFailedWriteKeepsTheOldOne) {
  fs::path dir = fs::temp_directory_path() / ("lf-atomic-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "state.json";
  EXPECT_FALSE(AtomicFile::write(file, "one"));
  EXPECT_FALSE(AtomicFile::write(file, "two"));
  EXPECT_EQ(contents(file), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  EXPECT_TRUE(AtomicFile::write(dir / "missing" / "x", "y"));
  // A name so long that the temporary file beside it cannot be made.
  fs::path longName = dir / std::string(240, 'n');
  std::ofstream(longName) << "old";
  EXPECT_TRUE(AtomicFile::write(longName, "new"));
  EXPECT_EQ(contents(longName), "old");
  fs::remove_all(dir);
}

// A writer killed half-way (here by the file-size limit's SIGXFSZ) leaves the
// old file and no temporary behind.
TEST(AtomicFile, AKilledWriterLeavesNoTemporary) {
  fs::path dir = fs::temp_directory_path() / ("lf-atomic-kill-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path file = dir / "state.json";
  ASSERT_FALSE(AtomicFile::write(file, "old"));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)AtomicFile::write(file, std::string(1 << 20, 'x'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not killed";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(contents(file), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}
