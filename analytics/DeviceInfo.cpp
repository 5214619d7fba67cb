/*
 * Works out the messages locale and the time zone name from environment variables first, then from
 * system files, with a fixed fallback for each.
 */
#include "analytics/DeviceInfo.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace lanternfly {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string currentLocale() {
  std::string name;
  // The first variable that is not empty wins, in the precedence POSIX gives them.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    name = environment(variable);
    if (!name.empty()) {
      break;
    }
  }
  name = name.substr(0, name.find_first_of(".@")); // "de_DE.UTF-8@euro" -> "de_DE"
  return name.empty() ? "C" : name;
}

std::string currentTimeZone() {
  std::string tz = environment("TZ");
  if (!tz.empty() && tz.front() == ':') {
    tz.erase(0, 1);
  }
  // A name such as "Europe/Berlin" is used as it stands; an absolute path goes on to be read as a
  // link.
  if (!tz.empty() && tz.front() != '/') {
    return tz;
  }
  // /etc/localtime links into the zone database: ".../zoneinfo/Europe/Berlin".
  std::error_code ec;
  std::string target = std::filesystem::read_symlink(tz.empty() ? "/etc/localtime" : tz, ec).string();
  if (auto at = target.find("zoneinfo/"); !ec && at != std::string::npos) {
    // 9 is the length of "zoneinfo/", so "/usr/share/zoneinfo/Europe/Berlin" gives
    // "Europe/Berlin".
    return target.substr(at + 9);
  }
  std::ifstream file("/etc/timezone");
  std::string name;
  if (file && std::getline(file, name) && !name.empty()) {
    return name;
  }
  return "UTC";
}

} // namespace

DeviceInfo DeviceInfo::current() { return {currentLocale(), currentTimeZone()}; }

} // namespace lanternfly
