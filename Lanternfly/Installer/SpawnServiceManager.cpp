/*
 * Runs the camera daemon as a detached process and records it in an autostart entry. Three files
 * carry the state: the entry says installed and enabled, the daemon's lock file says running, and
 * camd.log says why a start failed. Installing writes the entry, then starts the daemon unless one
 * is running; restarting and removing stop the running one first. start() keeps the new pid in
 * memory, so that startedProcessEnded() can notice an early exit, which failureReason() then
 * explains.
 */
#include "Lanternfly/Installer/SpawnServiceManager.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Log.h"
#include "platform/files/AtomicFile.h"
#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"

namespace lanternfly {
namespace {

const platform::Logger& spawnedServiceLog() {
  return platform::Log::get("studio.quillmere.Lanternfly", "ExtensionService");
}

// One argument of an Exec line of a desktop entry: quoted, with the
// characters the format reserves escaped, and % doubled.
std::string desktopExecArgument(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\') {
      // The value is unescaped twice, as a desktop-entry string and then as a quoted argument, so
      // one backslash is written as four.
      out += "\\\\\\\\";
      continue;
    }
    // The string pass turns the two backslashes into one, which then guards the character: a$b is
    // written a\\$b and reads back as a$b.
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
    }
    if (c == '%') {
      out += '%';
    }
    out += c;
  }
  return out + "\"";
}

bool processAlive(pid_t pid) {
  // Zero and negative pids must not reach kill(), where they mean process groups or every process.
  if (pid <= 0 || ::kill(pid, 0) != 0) {
    return false;
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The program name stands in parentheses and may itself hold some, so the last one counts: in
  // "42 (a) b) S 1" the state S is two characters after it. An empty read, from a process just
  // gone, counts as not alive.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

} // namespace

SpawnServiceManager::SpawnServiceManager(DaemonPaths paths) : paths_(std::move(paths)) {}

std::filesystem::path SpawnServiceManager::autostartEntry() const {
  return paths_.configHome / "autostart" / "lanternfly-camd.desktop";
}

DaemonServiceState SpawnServiceManager::state() {
  DaemonServiceState state;
  std::ifstream entry(autostartEntry());
  if (entry) {
    state.installed = true;
    state.enabled = true;
    for (std::string line; std::getline(entry, line);) {
      // A switched-off entry still counts as installed.
      if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") {
        state.enabled = false;
      }
    }
  }
  state.running = runningDaemonPid(paths_.runtimeDirectory).has_value();
  return state;
}

void SpawnServiceManager::installAndStart() {
  requireWritableExecutablePath(paths_.executable);
  std::error_code ec;
  // An error here is not checked; a missing folder shows up as a failure of the write below.
  std::filesystem::create_directories(autostartEntry().parent_path(), ec);
  const std::string text = "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Lanternfly virtual camera\n"
                           "Exec=" + desktopExecArgument(paths_.executable.string()) + "\n"
                           "NoDisplay=true\n"
                           "X-GNOME-Autostart-enabled=true\n";
  // This replaces the whole entry, so one that had been switched off is enabled again.
  if (auto error = platform::AtomicFile::write(autostartEntry(), text)) {
    throw ServiceManagerError("Cannot write " + autostartEntry().string() + ": " + error.message());
  }
  // A daemon already running is left alone, even if it is an older copy; restart() is what
  // replaces it.
  if (!runningDaemonPid(paths_.runtimeDirectory)) {
    start();
  }
}

void SpawnServiceManager::restart() {
  // Returns quietly when nothing runs, so this also starts a stopped daemon. If the old one will
  // not go it throws, and no second daemon is started against its lock.
  stopRunningDaemon(paths_);
  start();
}

void SpawnServiceManager::remove() {
  stopRunningDaemon(paths_);
  std::error_code ec;
  // An entry that is already gone sets no error, so removing twice works.
  std::filesystem::remove(autostartEntry(), ec);
  if (ec) {
    throw ServiceManagerError("Cannot remove " + autostartEntry().string() + ": " + ec.message());
  }
}

bool SpawnServiceManager::startedProcessEnded() const { return lastStarted_ > 0 && !processAlive(lastStarted_); }

std::string SpawnServiceManager::failureReason() {
  std::ifstream log(paths_.runtimeDirectory / "camd.log");
  std::string line;
  std::string last;
  while (std::getline(log, line)) {
    if (!line.empty()) {
      last = line;
    }
  }
  return last;
}

// Detached: a first child starts a new session and forks the daemon, then
// ends at once, so the daemon belongs to no one's process group and is reaped
// by the system, not by the application.
void SpawnServiceManager::start() {
  std::filesystem::path directory;
  try {
    directory = CameraRuntimeDirectory::ensure();
  } catch (const std::exception& e) {
    throw ServiceManagerError(e.what());
  }
  // Truncated at each start, so failureReason() does not report a line from an earlier run.
  platform::ScopedFd log(::open((directory / "camd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  platform::ScopedFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int pidPipe[2];
  if (!log || !devNull || ::pipe2(pidPipe, O_CLOEXEC) != 0) {
    throw ServiceManagerError(std::string("Cannot start the camera daemon: ") + std::strerror(errno));
  }
  platform::ScopedFd pidRead(pidPipe[0]);
  platform::ScopedFd pidWrite(pidPipe[1]);
  const std::string executable = paths_.executable.string();
  char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};

  // Only async-signal-safe calls between fork and exec.
  const pid_t child = ::fork();
  if (child < 0) {
    throw ServiceManagerError(std::string("Cannot start the camera daemon: ") + std::strerror(errno));
  }
  if (child == 0) {
    ::setsid();
    // The caller knows only the first child's pid, so that child sends the daemon's through the
    // pipe. A failed fork sends -1, which the caller's check turns into an error.
    const pid_t daemon = ::fork();
    if (daemon != 0) {
      (void)!::write(pidPipe[1], &daemon, sizeof daemon);
      ::_exit(daemon > 0 ? 0 : 1);
    }
    ::dup2(devNull.get(), STDIN_FILENO);
    ::dup2(log.get(), STDOUT_FILENO);
    ::dup2(log.get(), STDERR_FILENO);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::execv(argv[0], argv);
    // Standard error is camd.log by now, so this line is what failureReason() finds.
    const char message[] = "lanternfly-camd: cannot execute the daemon\n";
    (void)!::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(127);
  }
  // Our copy of the write end must be closed before the read, or a child that died without writing
  // would leave it waiting forever.
  pidWrite.reset();
  int status = 0;
  // Waiting before reading cannot deadlock, as one pid fits in the pipe's buffer.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t daemon = -1;
  if (::read(pidRead.get(), &daemon, sizeof daemon) != static_cast<ssize_t>(sizeof daemon) || daemon <= 0) {
    throw ServiceManagerError("Cannot start the camera daemon: fork failed");
  }
  // This proves the fork, not the exec: a daemon that could not be executed has a pid here too,
  // and shows up through startedProcessEnded().
  lastStarted_ = daemon;
  spawnedServiceLog().info("Started {} (pid {})", executable, daemon);
}

} // namespace lanternfly
