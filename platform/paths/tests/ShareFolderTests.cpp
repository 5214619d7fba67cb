// The share-folder lookup over temporary folder layouts: an installed prefix,
// the build tree's own executable folders, and programs outside the tree.

#include "platform/paths/ShareFolder.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

using namespace lanternfly::platform;
namespace fs = std::filesystem;

namespace {

class ShareFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lanternfly-share-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    root = fs::canonical(pattern);
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(root, error);
  }

  // A file `entry` in <prefix>/share/lanternfly/.
  void putData(const fs::path& prefix, const std::string& entry) {
    fs::create_directories(prefix / "share/lanternfly");
    std::ofstream(prefix / "share/lanternfly" / entry) << "data";
  }

  fs::path root;
};

TEST_F(ShareFolderTest, InstalledPrefixFirstTheBuildTreeOnlyForProgramsInsideIt) {
  const fs::path build = root / "build";
  const fs::path prefix = root / "prefix";
  putData(build, "deck.pdf");
  struct Case {
    const char* what;
    fs::path executable;
    std::optional<fs::path> found;
  };
  const Case cases[] = {
      {"the build tree's own executable folder", build / "Lanternfly/App/lanternfly",
       build / "share/lanternfly/deck.pdf"},
      {"the build tree's bin", build / "bin/lanternfly", build / "share/lanternfly/deck.pdf"},
      {"an installed program without the file", prefix / "bin/lanternfly", std::nullopt},
      {"a folder beside the tree with the tree's name in front", root / "build-other/App/lanternfly",
       std::nullopt},
      {"the tree's parent", root / "lanternfly", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShareFolder::find("deck.pdf", fs::file_type::regular, c.executable, build), c.found) << c.what;
  }

  // An installed copy reads its own prefix, never the tree.
  putData(prefix, "deck.pdf");
  EXPECT_EQ(ShareFolder::find("deck.pdf", fs::file_type::regular, prefix / "bin/lanternfly", build),
            prefix / "share/lanternfly/deck.pdf");
  EXPECT_EQ(ShareFolder::candidates(prefix / "bin/lanternfly", build),
            std::vector<fs::path>{prefix / "share/lanternfly"});
  // Without a build tree only the prefix rule is left.
  EXPECT_FALSE(
      ShareFolder::find("deck.pdf", fs::file_type::regular, build / "Lanternfly/App/lanternfly", {}));
  EXPECT_TRUE(ShareFolder::candidates({}, build).empty());
}

TEST_F(ShareFolderTest, ThePrefixBesideTheProgramWinsAndTheTypeMustMatch) {
  const fs::path build = root / "build";
  // A program in <build>/tools/bin has a prefix of its own inside the tree.
  putData(build / "tools", "deck.pdf");
  putData(build, "deck.pdf");
  EXPECT_EQ(ShareFolder::find("deck.pdf", fs::file_type::regular, build / "tools/bin/lanternfly", build),
            build / "tools/share/lanternfly/deck.pdf");
  // <build>/bin: the two rules name one folder, listed once.
  EXPECT_EQ(ShareFolder::candidates(build / "bin/lanternfly", build),
            std::vector<fs::path>{build / "share/lanternfly"});

  // A folder where a file is wanted does not count; the next candidate does.
  fs::create_directories(build / "Lanternfly/share/lanternfly/models");
  fs::create_directories(build / "share/lanternfly/models");
  fs::create_directories(build / "Lanternfly/share/lanternfly/deck.pdf");
  EXPECT_EQ(ShareFolder::find("deck.pdf", fs::file_type::regular, build / "Lanternfly/App/lanternfly", build),
            build / "share/lanternfly/deck.pdf");
  EXPECT_EQ(ShareFolder::find("models", fs::file_type::directory, build / "Lanternfly/App/lanternfly", build),
            build / "Lanternfly/share/lanternfly/models");
}

TEST_F(ShareFolderTest, ATreeNamedThroughASymbolicLinkStillHoldsItsPrograms) {
  const fs::path build = root / "real-build";
  putData(build, "deck.pdf");
  fs::create_directory_symlink(build, root / "linked-build");
  // The running program's path is the resolved one; the tree was configured
  // through the link.
  EXPECT_EQ(ShareFolder::find("deck.pdf", fs::file_type::regular, build / "Lanternfly/App/lanternfly",
                              root / "linked-build"),
            build / "share/lanternfly/deck.pdf");
}

TEST(ShareFolderRunning, TheRunningProgramLiesInsideItsBuildTree) {
  const fs::path executable = ShareFolder::runningExecutable();
  ASSERT_FALSE(executable.empty());
  // This test program runs from a folder of the build tree, so the tree's
  // share folder is the last place looked at.
  const auto folders = ShareFolder::candidates(executable, ShareFolder::buildTree());
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(fs::weakly_canonical(folders.back()),
            fs::weakly_canonical(ShareFolder::buildTree()) / "share/lanternfly");
}

} // namespace
