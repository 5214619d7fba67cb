#pragma once
// The daemon as the systemd user service lanternfly-camd.service: the unit is
// written into $XDG_CONFIG_HOME/systemd/user and driven with `systemctl
// --user` (fixed arguments, no shell).
//
// Used on the installer's service queue only.

#include "Lanternfly/Installer/ServiceManager.h"

namespace lanternfly {

class SystemdUserServiceManager final : public ServiceManager {
public:
  static constexpr const char* unitName = "lanternfly-camd.service";

  explicit SystemdUserServiceManager(DaemonPaths paths);
  // Whether a user manager answers `systemctl --user`.
  static bool available();

  std::string_view name() const override { return "systemd"; }
  DaemonServiceState state() override;
  void installAndStart() override;
  void restart() override;
  void remove() override;
  std::string failureReason() override;

  std::filesystem::path unitFile() const;
  // The unit's text for `executable`.
  static std::string unitText(const std::filesystem::path& executable);

private:
  std::string systemctl(std::initializer_list<std::string> args);

  const DaemonPaths paths_;
};

} // namespace lanternfly
