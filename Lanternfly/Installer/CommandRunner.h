#pragma once
// Runs a program with a fixed argument vector (never through a shell) and
// collects what it prints. The program is found on PATH when its name has no
// slash.
//
// Thread-safe; blocks the calling thread (the installer's service queue),
// never the main thread.

#include <chrono>
#include <string>
#include <vector>

namespace lanternfly {

struct CommandResult {
  // The exit status; 128 + signal when killed by a signal; -1 when the
  // program could not be started or was stopped at the time limit.
  int exitCode = -1;
  std::string output; // stdout and stderr together
  bool timedOut = false;
};

// Starts `argv`, waits at most `timeout`, then kills it (by its own pid).
CommandResult runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

} // namespace lanternfly
