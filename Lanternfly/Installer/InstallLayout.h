#pragma once
// Where the application's copy of the camera daemon, its version file and the
// administrator helper are: <prefix>/libexec/lanternfly/ beside an installed
// application, or the build tree for an application run from it.
//
// Thread-safe (reads the file system only).

#include <filesystem>
#include <string>
#include <vector>

namespace lanternfly {

struct InstallLayout {
  std::filesystem::path daemon;             // lanternfly-camd
  std::filesystem::path bundledVersionFile; // camd-version, beside the daemon
  std::filesystem::path cameraSetupHelper;  // lanternfly-camera-setup

  // For the application at `applicationExecutable` (<prefix>/bin/lanternfly).
  static InstallLayout forApplication(const std::filesystem::path& applicationExecutable);
  // pkexec <helper> load
  std::vector<std::string> approvalCommand() const;
};

} // namespace lanternfly
