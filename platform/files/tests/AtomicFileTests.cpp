#include <filesystem>
#include <fstream>
#include <sstream>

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
