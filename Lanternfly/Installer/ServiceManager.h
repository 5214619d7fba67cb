#pragma once
// Keeps the camera daemon (lanternfly-camd) installed and running for this
// user: as a systemd user service where a user manager answers, otherwise as
// a detached process started by us, single-instance through the daemon's own
// lock, remembered by an autostart entry.
//
// Used on the installer's service queue only (calls block for as long as the
// service manager takes); not thread-safe.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace lanternfly {

class ServiceManagerError final : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct DaemonServiceState {
  bool installed = false; // the unit or the autostart entry exists
  bool enabled = false;   // and starts with the session
  bool running = false;   // a daemon holds the single-instance lock (or the unit is active)
};

// Where the daemon and its files are.
struct DaemonPaths {
  std::filesystem::path executable;       // the application's lanternfly-camd
  std::filesystem::path runtimeDirectory; // $XDG_RUNTIME_DIR/lanternfly
  std::filesystem::path configHome;       // $XDG_CONFIG_HOME (~/.config)

  // The paths of this session; `executable` as given.
  static DaemonPaths forExecutable(std::filesystem::path executable);
};

class ServiceManager {
public:
  virtual ~ServiceManager() = default;
  virtual std::string_view name() const = 0;
  // Throws ServiceManagerError when the service manager does not answer.
  virtual DaemonServiceState state() = 0;
  // Installs the daemon for the session and starts it when it is not running.
  // Throws ServiceManagerError.
  virtual void installAndStart() = 0;
  // Stops the running daemon (whatever its version) and starts the one on
  // disk. Throws ServiceManagerError.
  virtual void restart() = 0;
  // Stops the daemon and removes it from the session. Throws ServiceManagerError.
  virtual void remove() = 0;
  // Why a daemon that was started is not running, in words ("" when unknown).
  virtual std::string failureReason() = 0;
  // True once the process this manager last started has ended (a daemon
  // that failed at once); false when unknown.
  virtual bool startedProcessEnded() const { return false; }
};

// The systemd user manager when `systemctl --user` answers, else spawning.
std::unique_ptr<ServiceManager> makeServiceManager(const DaemonPaths& paths);

// Throws ServiceManagerError when `executable` holds a control character
// (a newline, a tab, DEL...): a unit file or an autostart entry is one
// setting a line, and such a path would add lines of its own to it.
void requireWritableExecutablePath(const std::filesystem::path& executable);

// The pid of the daemon holding the lock in `runtimeDirectory`, if any.
std::optional<pid_t> runningDaemonPid(const std::filesystem::path& runtimeDirectory);

// Stops the daemon holding the lock, after checking that the pid's program
// is `executable` (an upgraded copy may show as deleted). SIGTERM, then
// SIGKILL after `grace`. Throws ServiceManagerError when the pid belongs to
// another program or the daemon does not go.
void stopRunningDaemon(const DaemonPaths& paths, std::chrono::milliseconds grace = std::chrono::seconds(5));

} // namespace lanternfly
