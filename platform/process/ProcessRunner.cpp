/*
 * Finds executables and starts them with posix_spawn, either collecting their output until they
 * end or leaving them detached. run() resolves argv[0] through locate(), drains the child's pipe
 * and only then reaps it. startDetached() takes its path as given, without a search. Both report a
 * failed start as text.
 */
#include "platform/process/ProcessRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ipc/ScopedFd.h"

extern char** environ;

namespace lanternfly::platform {

namespace {

constexpr size_t kOutputLimit = 64 * 1024;

// Directories usually carry the execute bit too, hence the check for a regular file. stat follows
// symbolic links, so a link to a program passes.
bool isExecutableFile(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The pointers lead into the strings of `args`, which must stay alive and unchanged until the
// spawn has returned.
std::vector<char*> cArgv(std::vector<std::string>& args) {
  std::vector<char*> out;
  out.reserve(args.size() + 1);
  for (std::string& a : args) {
    out.push_back(a.data());
  }
  out.push_back(nullptr);
  return out;
}

std::string errnoText(int error) { return std::strerror(error); }

} // namespace

std::string ProcessRunner::defaultSearchPath() {
  const char* path = std::getenv("PATH");
  return path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
}

std::optional<std::filesystem::path> ProcessRunner::locate(const std::string& name, const std::string& searchPath) {
  if (name.empty()) {
    return std::nullopt;
  }
  if (name.find('/') != std::string::npos) {
    return isExecutableFile(name) ? std::optional<std::filesystem::path>(name) : std::nullopt;
  }
  size_t start = 0;
  // With a trailing colon `start` equals the size; substr then gives an empty string and the loop
  // ends.
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(':', start);
    std::string dir = searchPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty entries are skipped, not read as the current directory: "/usr/bin::/bin" searches just
    // the two named folders.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (isExecutableFile(candidate)) {
        return candidate;
      }
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return std::nullopt;
}

ProcessResult ProcessRunner::run(const std::vector<std::string>& argv, const std::string& searchPath) {
  ProcessResult result;
  if (argv.empty()) {
    result.startError = "no program given";
    return result;
  }
  auto program = locate(argv[0], searchPath);
  if (!program) {
    result.startError = argv[0] + ": command not found";
    return result;
  }
  int fds[2];
  // Close-on-exec keeps the pipe out of programs that other threads start meanwhile; a stray write
  // end there would hold back the end of output. The copies made by dup2 for the child lack the
  // flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.startError = errnoText(errno);
    return result;
  }
  ScopedFd readEnd(fds[0]);
  ScopedFd writeEnd(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
  std::vector<std::string> args = argv;
  std::vector<char*> cargs = cArgv(args);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our own write end must be closed before reading, or the loop below would never see the end of
  // output.
  writeEnd.reset();
  if (rc != 0) {
    result.startError = program->string() + ": " + errnoText(rc);
    return result;
  }

  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n > 0) {
      // Past the limit the loop reads on and discards, so the child never blocks on a full pipe.
      // With 65000 bytes held, a read of 4096 adds only the 536 that still fit.
      size_t room = kOutputLimit - std::min(kOutputLimit, result.output.size());
      result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  // Retries when a signal interrupts the wait, so the child is still reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::optional<std::string> ProcessRunner::startDetached(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments) {
  if (!isExecutableFile(program)) {
    // A file that exists but cannot be run, or a folder, is reported as permission denied;
    // otherwise the reason is that nothing was found.
    return program.string() + ": " + errnoText(::access(program.c_str(), F_OK) == 0 ? EACCES : ENOENT);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own detaches the child from our terminal, whose hangup or Ctrl+C would
  // otherwise reach it as well.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child outlives us: it must not keep our sockets, devices or locks
  // (a camera held open would make the new instance's camera busy).
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<std::string> args;
  args.push_back(program.string());
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> cargs = cArgv(args);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return program.string() + ": " + errnoText(rc);
  }
  return std::nullopt;
}

} // namespace lanternfly::platform
