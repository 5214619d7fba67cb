/*
 * Gives a file a time-stamped name in its own directory by linking it there and then removing the
 * old name, or by a rename where links are refused. Names are tried in turn until one is free.
 */
#include "platform/files/MoveAside.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace lanternfly::platform {

namespace {

std::string utcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

} // namespace

std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file, std::string& error) {
  const std::string base = file.string() + ".corrupt-" + utcStamp();
  // The stamp counts whole seconds, so a second move of the same name within one second finds it
  // taken and tries "-1", then "-2", up to "-999".
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    // link() fails rather than replacing an existing file.
    if (::link(file.c_str(), target.c_str()) == 0) {
      ::unlink(file.c_str());
      return target;
    }
    if (errno == EEXIST) continue;
    if (errno == EPERM || errno == EXDEV || errno == EMLINK || errno == ENOTSUP) {
      // No hard links here: fall back to a checked rename.
      std::error_code ec;
      // rename() would replace an existing target, so the name is checked first; symlink_status()
      // counts a dangling link as taken too.
      if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) continue;
      if (::rename(file.c_str(), target.c_str()) == 0) return target;
    }
    error = "cannot move aside " + file.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  error = "no free name to move " + file.string() + " aside";
  return std::nullopt;
}

} // namespace lanternfly::platform
