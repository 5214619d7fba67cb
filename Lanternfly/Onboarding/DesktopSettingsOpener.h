#pragma once
// Opens the desktop's user-account settings, where an account joins the
// group that may use the camera: the first settings program found among the
// known desktops', with a fixed argument list. Nothing happens when none is
// installed (the setup sheet's text says what to do either way).
//
// Thread-safe: stateless.

#include <string>
#include <vector>

#include "Lanternfly/Onboarding/CameraPermission.h"

namespace lanternfly {

class DesktopSettingsOpener final : public CameraAccessSettingsOpener {
public:
  explicit DesktopSettingsOpener(std::string searchPath);
  DesktopSettingsOpener();
  void openCameraAccessSettings() override;

  // Each candidate program and its arguments, in the order tried.
  static const std::vector<std::vector<std::string>>& candidates();

private:
  const std::string searchPath_;
};

} // namespace lanternfly
