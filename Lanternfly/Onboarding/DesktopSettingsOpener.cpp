/*
 * Walks a fixed list of settings programs in order and starts, detached, the first one that the
 * search path resolves, with the arguments listed beside its name.
 */
#include "Lanternfly/Onboarding/DesktopSettingsOpener.h"

#include "platform/Log.h"
#include "platform/process/ProcessRunner.h"

namespace lanternfly {

DesktopSettingsOpener::DesktopSettingsOpener(std::string searchPath) : searchPath_(std::move(searchPath)) {}
DesktopSettingsOpener::DesktopSettingsOpener() : DesktopSettingsOpener(platform::ProcessRunner::defaultSearchPath()) {}

const std::vector<std::vector<std::string>>& DesktopSettingsOpener::candidates() {
  static const std::vector<std::vector<std::string>> list = {
      {"gnome-control-center", "users"},
      {"systemsettings", "kcm_users"},
      {"cinnamon-settings", "users"},
      {"mate-about-me"},
  };
  return list;
}

void DesktopSettingsOpener::openCameraAccessSettings() {
  for (const auto& argv : candidates()) {
    if (auto program = platform::ProcessRunner::locate(argv[0], searchPath_)) {
      // The first entry is just the name to look up; the rest are arguments, so {"mate-about-me"}
      // starts with none.
      auto error = platform::ProcessRunner::startDetached(*program, {argv.begin() + 1, argv.end()});
      if (error) {
        platform::Log::get("studio.quillmere.Lanternfly", "CameraPermission").info("{}", *error);
      }
      // The walk ends at the first program located, even if starting it failed.
      return;
    }
  }
}

} // namespace lanternfly
