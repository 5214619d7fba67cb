/*
 * Sorts the executable's path into one of four kinds of install location. forThisProcess() gathers
 * the path and the candidate roots from /proc, the environment and the login name, and
 * classifyInstallLocation() compares them without consulting the environment again.
 */
#include "Lanternfly/Onboarding/InstallLocation.h"

#include <unistd.h>

#include <cstdlib>

namespace lanternfly {

namespace fs = std::filesystem;

namespace {

// True when `path` lies strictly below `root` (whole components: /usr does
// not hold /usrx).
bool isBelow(const fs::path& path, const fs::path& root) {
  // An empty root has no components, so the loop below would let any non-empty path pass. The user
  // prefix is empty when there is no usable HOME.
  if (root.empty()) {
    return false;
  }
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) {
      continue; // a trailing slash
    }
    if (p == path.end() || *p != *r) {
      return false;
    }
  }
  // Something must remain after the root: /usr is not below itself, and /usr/ leaves just an empty
  // component.
  return p != path.end() && !p->empty();
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

} // namespace

InstallRoots InstallRoots::forThisProcess() {
  InstallRoots roots;
  std::error_code ec;
  roots.executable = fs::read_symlink("/proc/self/exe", ec);
  roots.systemPrefixes = {"/usr", "/usr/local", "/opt/lanternfly"};
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') {
    roots.userPrefix = fs::path(home) / ".local";
  }
  std::string user;
  if (const char* name = std::getenv("USER"); name != nullptr && *name != '\0') {
    user = name;
  } else if (const char* login = ::getlogin(); login != nullptr) {
    user = login;
  }
  // The name becomes a single path component. With ".." the root /media/.. would normalize to /
  // and match nearly any path.
  if (!user.empty() && user.find('/') == std::string::npos && user != "." && user != "..") {
    roots.volumeRoots.push_back(fs::path("/media") / user);
    roots.volumeRoots.push_back(fs::path("/run/media") / user);
  }
  roots.volumeRoots.push_back("/mnt");
  return roots;
}

fs::path installTreeOf(const fs::path& executable) { return executable.parent_path().parent_path(); }

fs::path volumeUnder(const fs::path& path, const std::vector<fs::path>& volumeRoots) {
  for (const fs::path& root : volumeRoots) {
    if (isBelow(path, root)) {
      // For /media/user/disk/bin/lanternfly and the root /media/user, the relative path starts
      // with "disk", which gives /media/user/disk.
      fs::path relative = path.lexically_relative(root);
      return root / *relative.begin();
    }
  }
  return {};
}

InstallLocation classifyInstallLocation(const InstallRoots& roots) {
  fs::path path = resolved(roots.executable);
  for (const fs::path& prefix : roots.systemPrefixes) {
    if (isBelow(path, prefix.lexically_normal())) {
      return InstallLocation::applications();
    }
  }
  if (isBelow(path, roots.userPrefix.lexically_normal())) {
    return InstallLocation::userApplications();
  }
  std::vector<fs::path> volumeRoots;
  for (const fs::path& root : roots.volumeRoots) {
    volumeRoots.push_back(root.lexically_normal());
  }
  if (fs::path volume = volumeUnder(path, volumeRoots); !volume.empty()) {
    return InstallLocation::diskImage(volume);
  }
  return InstallLocation::elsewhere(installTreeOf(path));
}

} // namespace lanternfly
