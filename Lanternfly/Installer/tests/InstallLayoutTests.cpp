/*
 * Checks which daemon, version file and setup helper an application path leads to: those of the
 * build tree, or those in libexec beside the application's own bin folder.
 */
#include <gtest/gtest.h>

#include "Lanternfly/Installer/InstallLayout.h"
#include "Lanternfly/Installer/tests/TempEnvironment.h"

namespace lanternfly {
namespace {

TEST(InstallLayout, InstalledApplicationUsesItsLibexecElseTheBuildTree) {
  test::TempEnvironment env;
  const auto prefix = env.root() / "prefix";
  std::filesystem::create_directories(prefix / "bin");
  const auto application = prefix / "bin" / "lanternfly";

  // Not installed beside it: the build tree's daemon, version file and helper.
  auto layout = InstallLayout::forApplication(application);
  EXPECT_EQ(layout.daemon, std::filesystem::path(LF_CAMD_PATH));
  EXPECT_EQ(layout.bundledVersionFile, std::filesystem::path(LF_CAMD_PATH).parent_path() / "camd-version");
  EXPECT_EQ(layout.cameraSetupHelper, std::filesystem::path(LF_CAMERA_SETUP_PATH));
  EXPECT_TRUE(std::filesystem::exists(layout.bundledVersionFile));

  std::filesystem::create_directories(prefix / "libexec" / "lanternfly");
  // An empty daemon file is enough to switch the layout to libexec; the version file and the
  // helper are named there although they do not exist.
  std::ofstream(prefix / "libexec" / "lanternfly" / "lanternfly-camd") << "";
  layout = InstallLayout::forApplication(application);
  // canonical() resolves symbolic links and needs an existing path, so it comes after the folder
  // is made.
  const auto libexec = std::filesystem::canonical(prefix / "libexec" / "lanternfly");
  EXPECT_EQ(layout.daemon, libexec / "lanternfly-camd");
  EXPECT_EQ(layout.bundledVersionFile, libexec / "camd-version");
  EXPECT_EQ(layout.approvalCommand(),
            (std::vector<std::string>{"pkexec", (libexec / "lanternfly-camera-setup").string(), "load"}));
}

} // namespace
} // namespace lanternfly
