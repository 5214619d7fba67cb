#pragma once
// What the benchmarks that run the installed product share: a private home
// with the XDG folders, the environment the application runs in there, the
// build tree installed into it, and stopping the camera daemons the
// application started.

#include <filesystem>
#include <string>
#include <vector>

namespace lanternfly::bench {

// Whether `program` is on the PATH.
bool onPath(const char* program);

// This process's environment without the display, home, XDG and session-bus
// variables, plus `extra`.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra);

// A temporary home with the XDG folders, removed with everything the
// application left in it. The update check and analytics go to loopback
// addresses where nothing listens; `settingsJson` holds further settings
// (the members of the settings file's object, without its braces).
class ProductHome {
public:
  explicit ProductHome(const std::string& settingsJson = {});
  ~ProductHome();
  ProductHome(const ProductHome&) = delete;
  ProductHome& operator=(const ProductHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path runtimeDir() const { return root_ / "runtime"; }
  // The application's environment here on `display`, with `camera` as
  // LANTERNFLY_CAMERA.
  std::vector<std::string> environment(const std::string& display, const std::string& camera = "synthetic") const;
  // Installs the build tree into `prefix` (below this home by default);
  // empty on success, else what went wrong.
  std::string installBuildTree(const std::filesystem::path& prefix) const;

private:
  std::filesystem::path root_;
};

// Stops the camera daemons the application's `output` says it started, by
// pid, and only a process that still runs the daemon.
void stopStartedDaemons(const std::string& output);

} // namespace lanternfly::bench
