/*
 * Resolves the per-user data directory from the environment and creates it on the way. An empty
 * path stands for an unusable variable, which moves the lookup on to the next choice.
 */
#include "platform/paths/StandardPaths.h"

#include <cstdlib>
#include <system_error>

namespace lanternfly::platform {

namespace {

std::filesystem::path absoluteFromEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return {};
  }
  std::filesystem::path path(value);
  return path.is_absolute() ? path : std::filesystem::path();
}

} // namespace

std::filesystem::path applicationDataDirectory() {
  std::filesystem::path base = absoluteFromEnv("XDG_DATA_HOME");
  if (base.empty()) {
    std::filesystem::path home = absoluteFromEnv("HOME");
    if (home.empty()) {
      throw StandardPathError("neither XDG_DATA_HOME nor HOME names an absolute directory");
    }
    base = home / ".local" / "share";
  }
  std::filesystem::path dir = base / "Lanternfly";
  std::error_code ec;
  // An existing directory is not an error here, so repeated calls return the same path.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    throw StandardPathError("cannot create " + dir.string() + ": " + ec.message(), dir);
  }
  return dir;
}

} // namespace lanternfly::platform
