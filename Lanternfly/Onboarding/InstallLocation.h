#pragma once
// Where the running application is installed, and the places that decide it.
//
// The install tree is the prefix that holds the running executable
// (<prefix>/bin/lanternfly). Installed prefixes are the system ones (/usr,
// /usr/local, /opt/lanternfly) and the user's own (~/.local); a tree on a
// removable volume (a mount under /media/$USER, /run/media/$USER or /mnt) or
// anywhere else has to be moved first.
//
// Thread-safe: value types and pure functions (classify() reads symbolic
// links on the disk).

#include <filesystem>
#include <string>
#include <vector>

namespace lanternfly {

struct InstallLocation {
  enum class Kind { applications, userApplications, diskImage, elsewhere };
  Kind kind = Kind::elsewhere;
  // diskImage: the volume's mount point; elsewhere: the install tree with
  // symbolic links resolved; empty otherwise.
  std::filesystem::path path;

  static InstallLocation applications() { return {Kind::applications, {}}; }
  static InstallLocation userApplications() { return {Kind::userApplications, {}}; }
  static InstallLocation diskImage(std::filesystem::path volume) { return {Kind::diskImage, std::move(volume)}; }
  static InstallLocation elsewhere(std::filesystem::path tree) { return {Kind::elsewhere, std::move(tree)}; }

  bool operator==(const InstallLocation&) const = default;
};

struct InstallRoots {
  std::filesystem::path executable;                 // the running executable
  std::vector<std::filesystem::path> systemPrefixes; // /usr, /usr/local, /opt/lanternfly
  std::filesystem::path userPrefix;                 // ~/.local; empty when there is no home
  std::vector<std::filesystem::path> volumeRoots;   // /media/$USER, /run/media/$USER, /mnt

  // The roots of this process and user.
  static InstallRoots forThisProcess();
};

// The install tree of an executable: the folder above its bin/.
std::filesystem::path installTreeOf(const std::filesystem::path& executable);

// The mount-point folder of the volume holding `path` when `path` lies under
// one of `volumeRoots` (root/<name>/...), or empty.
std::filesystem::path volumeUnder(const std::filesystem::path& path,
                                  const std::vector<std::filesystem::path>& volumeRoots);

// Plain prefix tests on whole path components, first match wins: a system
// prefix, the user prefix, a volume root, else elsewhere. The executable's
// symbolic links are resolved first; the roots are taken as given.
InstallLocation classifyInstallLocation(const InstallRoots& roots);

} // namespace lanternfly
