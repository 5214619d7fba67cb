/*
 * Picks where the daemon, its version file and the setup helper are, from the installed tree or
 * else from paths fixed at build time.
 */
#include "Lanternfly/Installer/InstallLayout.h"

namespace lanternfly {

InstallLayout InstallLayout::forApplication(const std::filesystem::path& applicationExecutable) {
  const auto installed = applicationExecutable.parent_path() / ".." / LF_LIBEXEC_RELATIVE;
  std::error_code ec;
  // Only the daemon's presence decides; the version file and the helper are taken along unchecked.
  if (std::filesystem::exists(installed / "lanternfly-camd", ec)) {
    const auto dir = std::filesystem::weakly_canonical(installed, ec);
    return {dir / "lanternfly-camd", dir / "camd-version", dir / "lanternfly-camera-setup"};
  }
  const std::filesystem::path daemon = LF_CAMD_BUILD_PATH;
  return {daemon, daemon.parent_path() / "camd-version", LF_CAMERA_SETUP_BUILD_PATH};
}

std::vector<std::string> InstallLayout::approvalCommand() const {
  return {"pkexec", cameraSetupHelper.string(), "load"};
}

} // namespace lanternfly
