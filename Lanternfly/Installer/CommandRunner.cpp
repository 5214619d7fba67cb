/*
 * Spawns a program with its stdout and stderr on one pipe, gathers the output until the pipe
 * closes or the time limit passes, then reaps the process and translates its wait status. A
 * failure before the spawn returns the default result, with exit code -1.
 */
#include "Lanternfly/Installer/CommandRunner.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ipc/ScopedFd.h"

extern char** environ;

namespace lanternfly {

CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  CommandResult result;
  if (argv.empty()) {
    return result;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return result;
  }
  platform::ScopedFd readEnd(fds[0]);
  platform::ScopedFd writeEnd(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The pipe's own descriptors are close-on-exec, but dup2 copies are not, so the program keeps
  // the pipe only as its stdout and stderr.
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawnError = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before reading: while it stayed open, read() would not report
  // end of file after the program ended.
  writeEnd.reset();
  if (spawnError != 0) {
    result.output = std::string("cannot start ") + argv[0];
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    // Worked out anew on each pass, so neither a steady trickle of output nor an interrupted call
    // extends the limit. Less than a millisecond left truncates to 0 and counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd p{readEnd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      result.timedOut = ready == 0;
      break;
    }
    const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break; // every writer closed: the program ended (or closed its output)
    }
    result.output.append(buffer, static_cast<size_t>(n));
  }
  if (result.timedOut) {
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  // Reaps the child after a kill too, so that no zombie stays behind.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested first, because the SIGKILL above would otherwise show up as 128 + 9 = 137.
  if (result.timedOut) {
    result.exitCode = -1;
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitCode = 128 + WTERMSIG(status);
  }
  return result;
}

} // namespace lanternfly
