#pragma once
// The daemon without a service manager: started detached (its own session,
// output to camd.log in the runtime directory), kept single by the daemon's
// own lock, and remembered across log-ins by an autostart entry,
// $XDG_CONFIG_HOME/autostart/lanternfly-camd.desktop, which is also the
// "enabled" flag.
//
// Used on the installer's service queue only.

#include <sys/types.h>

#include "Lanternfly/Installer/ServiceManager.h"

namespace lanternfly {

class SpawnServiceManager final : public ServiceManager {
public:
  explicit SpawnServiceManager(DaemonPaths paths);

  std::string_view name() const override { return "spawn"; }
  DaemonServiceState state() override;
  void installAndStart() override;
  void restart() override;
  void remove() override;
  std::string failureReason() override;

  bool startedProcessEnded() const override;

  std::filesystem::path autostartEntry() const;

private:
  void start();

  const DaemonPaths paths_;
  pid_t lastStarted_ = -1;
};

} // namespace lanternfly
