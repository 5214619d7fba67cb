#include "platform/capture/ScreenCaptureBackend.h"

#include <cstdlib>
#include <string_view>

#include "platform/capture/XcbScreenCaptureBackend.h"

namespace lanternfly::platform {

std::shared_ptr<ScreenCaptureBackend> ScreenCaptureBackend::makeDefault() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  if (session != nullptr && std::string_view(session) == "wayland") {
    // Through Xwayland only our own X clients would be visible; capture in a
    // Wayland session needs the desktop portal, which is not built yet.
    return std::make_shared<UnavailableScreenCaptureBackend>(
        "Window capture needs an X11 session; this is a Wayland session");
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return std::make_shared<UnavailableScreenCaptureBackend>("Window capture needs an X11 display; none is set");
  }
  return std::make_shared<XcbScreenCaptureBackend>();
}

} // namespace lanternfly::platform
