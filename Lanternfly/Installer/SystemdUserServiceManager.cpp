/*
 * Hands the camera daemon to the systemd user manager by writing a unit file and running
 * systemctl. State is asked of systemd afresh on each call, and nothing but the paths is kept
 * here. Commands go through systemctl(), which turns a failure into a ServiceManagerError;
 * available() runs its own command instead, so that a missing user manager is an answer and not an
 * exception.
 */
#include "Lanternfly/Installer/SystemdUserServiceManager.h"

#include <sstream>
#include <vector>

#include "Lanternfly/Installer/CamdUnitTemplate.h"
#include "Lanternfly/Installer/CommandRunner.h"
#include "Lanternfly/Installer/ExtensionFailureTexts.h"
#include "platform/Log.h"
#include "platform/files/AtomicFile.h"

namespace lanternfly {
namespace {

const platform::Logger& systemdServiceLog() {
  return platform::Log::get("studio.quillmere.Lanternfly", "ExtensionService");
}
constexpr std::chrono::seconds commandTimeout{30};

// ExecStart's program: quoted, with the characters systemd expands escaped.
std::string unitPath(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    // Quotes and backslashes take a backslash, while % and $ are doubled: /opt/a%b$c becomes
    // "/opt/a%%b$$c".
    if (c == '"' || c == '\\') {
      out += '\\';
    } else if (c == '%') {
      out += '%';
    } else if (c == '$') {
      out += '$';
    }
    out += c;
  }
  return out + "\"";
}

} // namespace

SystemdUserServiceManager::SystemdUserServiceManager(DaemonPaths paths) : paths_(std::move(paths)) {}

bool SystemdUserServiceManager::available() {
  const auto result = runCommand({"systemctl", "--user", "show", "--property=Version"}, std::chrono::seconds(5));
  // "Version=" and its line break make 9 characters, so a longer output is needed to show that a
  // version was really given.
  return result.exitCode == 0 && result.output.starts_with("Version=") && result.output.size() > 9;
}

std::filesystem::path SystemdUserServiceManager::unitFile() const {
  return paths_.configHome / "systemd" / "user" / unitName;
}

std::string SystemdUserServiceManager::unitText(const std::filesystem::path& executable) {
  std::string text = camdUnitTemplate;
  const std::string marker = "@LANTERNFLY_CAMD@";
  // Only the first marker is replaced, and a template without one is returned unchanged.
  if (auto at = text.find(marker); at != std::string::npos) {
    text.replace(at, marker.size(), unitPath(executable.string()));
  }
  return text;
}

std::string SystemdUserServiceManager::systemctl(std::initializer_list<std::string> args) {
  std::vector<std::string> argv{"systemctl", "--user"};
  argv.insert(argv.end(), args);
  const auto result = runCommand(argv, commandTimeout);
  if (result.exitCode != 0) {
    std::string command;
    for (const auto& a : argv) {
      command += (command.empty() ? "" : " ") + a;
    }
    // The command and its output go to the log only; the exception carries one fixed text
    // whichever command failed.
    systemdServiceLog().error("{} failed ({}): {}", command, result.exitCode, result.output);
    throw ServiceManagerError(std::string(ExtensionFailureTexts::serviceManagerSilent));
  }
  return result.output;
}

DaemonServiceState SystemdUserServiceManager::state() {
  // For an unknown unit systemctl prints LoadState=not-found, which leaves installed false.
  const std::string output =
      systemctl({"show", unitName, "--property=LoadState", "--property=UnitFileState", "--property=ActiveState"});
  DaemonServiceState state;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line == "LoadState=loaded") {
      state.installed = true;
    } else if (line == "UnitFileState=enabled") {
      // A unit still starting or reloading counts as running.
      state.enabled = true;
    } else if (line == "ActiveState=active" || line == "ActiveState=activating" || line == "ActiveState=reloading") {
      state.running = true;
    }
  }
  return state;
}

void SystemdUserServiceManager::installAndStart() {
  requireWritableExecutablePath(paths_.executable);
  std::error_code ec;
  std::filesystem::create_directories(unitFile().parent_path(), ec);
  if (auto error = platform::AtomicFile::write(unitFile(), unitText(paths_.executable))) {
    throw ServiceManagerError("Cannot write " + unitFile().string() + ": " + error.message());
  }
  // The manager must reread its units after the write and before the enable, or it would work from
  // the old text.
  systemctl({"daemon-reload"});
  // A service that is already active keeps its current process; restart() is needed to move it to
  // a new executable.
  systemctl({"enable", "--now", unitName});
}

void SystemdUserServiceManager::restart() { systemctl({"restart", unitName}); }

void SystemdUserServiceManager::remove() {
  // Done while the unit file still exists, since systemctl needs it to disable the service. If
  // this throws, the file stays.
  systemctl({"disable", "--now", unitName});
  std::error_code ec;
  std::filesystem::remove(unitFile(), ec);
  systemctl({"daemon-reload"});
}

std::string SystemdUserServiceManager::failureReason() {
  try {
    std::string output = systemctl({"show", unitName, "--property=Result", "--property=ExecMainStatus"});
    for (auto& c : output) {
      // Joins the properties into one line, such as "Result=exit-code ExecMainStatus=1"; the last
      // line break becomes a space, trimmed below.
      c = c == '\n' ? ' ' : c;
    }
    while (!output.empty() && output.back() == ' ') {
      output.pop_back();
    }
    return output;
  } catch (const ServiceManagerError&) {
    // Callers ask this after something has already failed, so a silent manager gives an empty
    // reason instead of a second error.
    return {};
  }
}

} // namespace lanternfly
