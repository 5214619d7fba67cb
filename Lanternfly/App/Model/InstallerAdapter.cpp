/*
 * Connects the shell to the extension installer stack and puts the installer's status into two
 * strings, one for people and one for comparison. Both are computed from the status at the time of
 * the call, so nothing here has to be kept up to date.
 */
#include "Lanternfly/App/Model/InstallerAdapter.h"

#include "platform/Log.h"

namespace lanternfly::app {

InstallerAdapter::InstallerAdapter(platform::MainExecutor& main, platform::Settings& settings,
                                   LanternflyAnalytics& analytics, const std::filesystem::path& executable)
    : stack_(ExtensionInstallerStack::make(main, settings, ExtensionInstaller::Analytics::of(analytics), executable, [] {
        platform::Log::get("studio.quillmere.Lanternfly", "App")
            .warning("the administrator step cannot start: pkexec or the camera setup helper is missing");
      })) {}

std::string InstallerAdapter::statusText(const ExtensionInstallerStatus& status) {
  using Case = ExtensionInstallerStatus::Case;
  switch (status.value) {
  case Case::installed:
    return "Virtual camera on";
  case Case::idle:
    return "Virtual camera off";
  case Case::requesting:
    return "Setting up the virtual camera";
  case Case::needsApproval:
    return "The virtual camera needs an administrator's approval";
  case Case::awaitingActivation:
    return "Starting the virtual camera";
  case Case::restarting:
    return "Restarting the virtual camera";
  case Case::failed:
    return "Virtual camera off: " + status.failureText;
  }
  // Covers a value outside the listed cases; the switch has no default, so compilers can warn when
  // a new case is left out.
  return "Virtual camera off";
}

// The failure text is part of the key, so a change from one failure reason to another counts as a
// status change.
std::string InstallerAdapter::statusKey() const {
  const auto status = stack_.installer->status();
  return std::to_string(static_cast<int>(status.value)) + ":" + status.failureText;
}

} // namespace lanternfly::app
