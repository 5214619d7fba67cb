#include "Lanternfly/Installer/ServiceManager.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "Lanternfly/Installer/SpawnServiceManager.h"
#include "Lanternfly/Installer/SystemdUserServiceManager.h"
#include "platform/Log.h"
#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"

namespace lanternfly {
namespace {

const platform::Logger& serviceManagerLog() {
  return platform::Log::get("studio.quillmere.Lanternfly", "ExtensionService");
}

std::filesystem::path userConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    return xdg;
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".config";
}

// The program of `pid`, or "" when it cannot be read. A program replaced on
// disk while running reads as "<path> (deleted)".
std::string programOf(pid_t pid) {
  char buffer[4096];
  const auto link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool isZombie(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// Gone, or a zombie: either way it holds no file, socket or lock any more.
// The lock file stops naming a process as soon as its memory is released,
// which is before its descriptors are, so that is not enough to start a new
// daemon on.
bool processEnded(pid_t pid) { return ::kill(pid, 0) != 0 || isZombie(pid); }

bool isOurDaemon(pid_t pid, const std::filesystem::path& executable) {
  std::error_code ec;
  const std::string expected = std::filesystem::weakly_canonical(executable, ec).string();
  const std::string actual = programOf(pid);
  return !actual.empty() && (actual == expected || actual == expected + " (deleted)");
}

} // namespace

DaemonPaths DaemonPaths::forExecutable(std::filesystem::path executable) {
  return {std::move(executable), CameraRuntimeDirectory::path(), userConfigHome()};
}

// Read without touching the lock: even a shared flock held for an instant
// would make a daemon starting at that moment give up as "already running".
void requireWritableExecutablePath(const std::filesystem::path& executable) {
  for (unsigned char c : executable.native()) {
    if (c < 0x20 || c == 0x7F) {
      throw ServiceManagerError("The camera daemon cannot be installed from a folder whose name holds a control "
                                "character (such as a line break); move Lanternfly to another folder.");
    }
  }
}

std::optional<pid_t> runningDaemonPid(const std::filesystem::path& runtimeDirectory) {
  const auto lockFile = runtimeDirectory / WireProtocol::lockFileName;
  platform::ScopedFd fd(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    return std::nullopt;
  }
  char text[32] = {};
  const ssize_t n = ::pread(fd.get(), text, sizeof text - 1, 0);
  if (n <= 0) {
    return std::nullopt;
  }
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (pid <= 1 || end == text) {
    return std::nullopt;
  }
  // The file outlives its writer; its pid counts only while that process is
  // a live lanternfly-camd.
  std::string program = programOf(static_cast<pid_t>(pid));
  if (program.ends_with(" (deleted)")) {
    program.resize(program.size() - 10);
  }
  if (std::filesystem::path(program).filename() != "lanternfly-camd" || isZombie(static_cast<pid_t>(pid))) {
    return std::nullopt;
  }
  return static_cast<pid_t>(pid);
}

void stopRunningDaemon(const DaemonPaths& paths, std::chrono::milliseconds grace) {
  const auto pid = runningDaemonPid(paths.runtimeDirectory);
  if (!pid) {
    return;
  }
  // Never signal a pid on the word of a file alone: it may have been reused.
  if (!isOurDaemon(*pid, paths.executable)) {
    throw ServiceManagerError("The camera daemon's lock names process " + std::to_string(*pid) +
                              ", which is not " + paths.executable.string() + ".");
  }
  serviceManagerLog().info("Stopping lanternfly-camd (pid {})", *pid);
  ::kill(*pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (processEnded(*pid)) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (runningDaemonPid(paths.runtimeDirectory) == pid && isOurDaemon(*pid, paths.executable)) {
    serviceManagerLog().error("lanternfly-camd (pid {}) ignored SIGTERM; killing it", *pid);
    ::kill(*pid, SIGKILL);
    for (int i = 0; i < 100 && !processEnded(*pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!processEnded(*pid)) {
    throw ServiceManagerError("The camera daemon (pid " + std::to_string(*pid) + ") did not stop.");
  }
}

std::unique_ptr<ServiceManager> makeServiceManager(const DaemonPaths& paths) {
  if (SystemdUserServiceManager::available()) {
    return std::make_unique<SystemdUserServiceManager>(paths);
  }
  return std::make_unique<SpawnServiceManager>(paths);
}

} // namespace lanternfly
