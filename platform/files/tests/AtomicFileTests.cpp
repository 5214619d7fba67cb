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

// Temporaries left by writers killed between naming and renaming are removed
// by the next write of the same target once they are old; nothing else is.
TEST(AtomicFile, TheNextWriteRemovesOurOwnStaleTemporariesOnly) {
  fs::path dir = fs::temp_directory_path() / ("lf-atomic-stale-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "state.json";
  const std::string uuid = "0A1B2C3D-4E5F-4A6B-8C7D-0123456789AB";
  const auto old = fs::file_time_type::clock::now() - AtomicFile::staleTemporaryAge - std::chrono::minutes(5);
  struct Case {
    std::string name;
    bool aged;
    bool removed;
  };
  const Case cases[] = {
      {".state.json.tmp-" + uuid, true, true},
      {".state.json.tmp-" + uuid.substr(0, 35) + "C", true, true},
      {".state.json.tmp-" + uuid.substr(0, 35) + "c", true, false}, // not a name we write
      {".state.json.tmp-" + uuid.substr(0, 35) + "F", false, false},  // young: a write may be in progress
      {".other.json.tmp-" + uuid, true, false},                    // another target's
      {"state.json.tmp-" + uuid, true, false},
      {".state.json.tmp-" + uuid + "x", true, false},
      {".state.json.tmp-not-a-uuid", true, false},
  };
  for (const Case& c : cases) {
    std::ofstream(dir / c.name) << "left over";
    if (c.aged) {
      fs::last_write_time(dir / c.name, old);
    }
  }
  // Our pattern, but a directory and a link: never ours to remove.
  const fs::path asDir = dir / (".state.json.tmp-" + uuid.substr(0, 35) + "D");
  const fs::path asLink = dir / (".state.json.tmp-" + uuid.substr(0, 35) + "E");
  fs::create_directory(asDir);
  fs::create_symlink(dir / "elsewhere", asLink);
  std::ofstream(dir / "elsewhere") << "keep";
  fs::last_write_time(dir / "elsewhere", old);

  ASSERT_FALSE(AtomicFile::write(file, "new"));
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::is_directory(asDir));
  EXPECT_TRUE(fs::is_symlink(asLink));
  EXPECT_EQ(contents(dir / "elsewhere"), "keep");
  EXPECT_EQ(contents(file), "new");
  fs::remove_all(dir);
}

// Writers killed at random points, again and again: whatever temporaries they
// leave are gone after the next write once they have aged, so they never pile up.
TEST(AtomicFile, TemporariesOfKilledWritersDoNotPileUp) {
  fs::path dir = fs::temp_directory_path() / ("lf-atomic-kills-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "state.json";
  const auto old = fs::file_time_type::clock::now() - AtomicFile::staleTemporaryAge - std::chrono::minutes(5);
  auto temporaries = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      n += e.path().filename().string().starts_with(".state.json.tmp-") ? 1 : 0;
    }
    return n;
  };
  for (int round = 0; round < 100; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        (void)AtomicFile::write(file, std::string(4096, 'x'));
      }
    }
    ::usleep(static_cast<useconds_t>(200 + (round * 37) % 800));
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // Whatever the kill left ages past the limit, as across a restart.
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with(".state.json.tmp-")) {
        fs::last_write_time(e.path(), old);
      }
    }
    ASSERT_FALSE(AtomicFile::write(file, "settled"));
    ASSERT_EQ(temporaries(), 0u) << "round " << round;
  }
  EXPECT_EQ(contents(file), "settled");
  fs::remove_all(dir);
}
