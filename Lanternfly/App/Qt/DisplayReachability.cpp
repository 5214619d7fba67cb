/*
 * Checks whether a display server answers before one is needed, returning nullopt when it does or
 * none is required, and otherwise a message for the user. The environment variables decide which
 * servers are tried: Wayland by a bare socket connection, X11 through xcb.
 */
#include "Lanternfly/App/Qt/DisplayReachability.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace lanternfly::app::DisplayReachability {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

bool x11Answers(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  // xcb_connect returns a connection object even on failure, so the error is read from it and it
  // must be disconnected either way.
  const bool ok = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return ok;
}

bool waylandAnswers(const std::string& display) {
  std::string path = display;
  // An absolute WAYLAND_DISPLAY is the socket's path itself; a name such as wayland-0 is looked up
  // in XDG_RUNTIME_DIR.
  if (path.empty() || path.front() != '/') {
    const std::string runtime = variable("XDG_RUNTIME_DIR");
    if (runtime.empty()) {
      return false;
    }
    path = runtime + "/" + display;
  }
  sockaddr_un address{};
  // The path must leave room for its terminating null, which the copy below includes.
  if (path.size() >= sizeof(address.sun_path)) {
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

} // namespace

std::optional<std::string> problem() {
  constexpr std::string_view advice = "start it in a desktop session, or under xvfb-run to look at it";
  const std::string platform = variable("QT_QPA_PLATFORM");
  // An explicit platform other than the two display servers (offscreen,
  // vnc...) needs no display.
  if (!platform.empty() && platform.rfind("xcb", 0) != 0 && platform.rfind("wayland", 0) != 0) {
    return std::nullopt;
  }
  const std::string x11 = variable("DISPLAY");
  const std::string wayland = variable("WAYLAND_DISPLAY");
  if (x11.empty() && wayland.empty()) {
    return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set); " + std::string(advice);
  }
  // An empty platform allows both servers and one answer is enough; a platform starting with xcb
  // rules Wayland out, and one starting with wayland rules X11 out.
  if (!wayland.empty() && platform.rfind("xcb", 0) != 0 && waylandAnswers(wayland)) {
    return std::nullopt;
  }
  if (!x11.empty() && platform.rfind("wayland", 0) != 0 && x11Answers(x11)) {
    return std::nullopt;
  }
  std::string named;
  if (!x11.empty()) {
    named = "DISPLAY=" + x11;
  }
  if (!wayland.empty()) {
    // With both variables set this reads "DISPLAY=:0, WAYLAND_DISPLAY=wayland-0".
    named += (named.empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=") + wayland;
  }
  return "no display (nothing answers at " + named + "); " + std::string(advice);
}

} // namespace lanternfly::app::DisplayReachability
