#pragma once
// Runs other programs with a fixed argument list: never through a shell, so
// no argument is ever interpreted. The program is found on a search path
// given by the caller (the environment's PATH by default).
//
// Thread-safe: every function may be called from any thread. run() blocks the
// calling thread until the program ends; call it from a worker queue.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lanternfly::platform {

struct ProcessResult {
  // Set when the program could not be started; the other fields are then empty.
  std::optional<std::string> startError;
  int exitStatus = -1; // the exit code, or -1 when a signal ended it
  std::string output;  // standard output and standard error together

  bool succeeded() const { return !startError && exitStatus == 0; }
};

class ProcessRunner final {
public:
  // The environment's PATH (or the usual system directories without one).
  static std::string defaultSearchPath();

  // The program's full path: `name` itself when it holds a slash, otherwise
  // the first executable file of that name in `searchPath`.
  static std::optional<std::filesystem::path> locate(const std::string& name, const std::string& searchPath);

  // Runs argv[0] (located on `searchPath`) with `argv` and waits for it.
  // Standard input is /dev/null; output is collected (the first 64 KiB).
  static ProcessResult run(const std::vector<std::string>& argv, const std::string& searchPath = defaultSearchPath());

  // Starts `program` (a path) with `arguments` in a session of its own and
  // does not wait for it; it inherits standard output and error, reads
  // /dev/null, and no other descriptor of ours. Returns the reason when it
  // could not be started.
  // Meant for handing over to a new instance just before this one leaves:
  // the child is not reaped before this process ends.
  static std::optional<std::string> startDetached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments = {});
};

} // namespace lanternfly::platform
