#include "platform/capture/ScreenCaptureBackend.h"

#include <cstdlib>
#include <string_view>

#include "platform/capture/PortalScreenCaptureBackend.h"
#include "platform/capture/XcbScreenCaptureBackend.h"
#include "platform/paths/StandardPaths.h"

namespace lanternfly::platform {

std::shared_ptr<ScreenCaptureBackend> ScreenCaptureBackend::makeDefault() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((session != nullptr && std::string_view(session) == "wayland") ||
      ((session == nullptr || *session == '\0') && wayland != nullptr && *wayland != '\0')) {
    // Through Xwayland only our own X clients would be visible: in a Wayland
    // session the desktop portal shares what the presenter picks.
    return std::make_shared<PortalScreenCaptureBackend>([]() -> std::filesystem::path {
      try {
        return applicationDataDirectory() / "screen-share-restore-token";
      } catch (const StandardPathError&) {
        return {}; // without a data directory the choice is remembered for this run only
      }
    });
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return std::make_shared<UnavailableScreenCaptureBackend>("Window capture needs an X11 display; none is set");
  }
  return std::make_shared<XcbScreenCaptureBackend>();
}

} // namespace lanternfly::platform
