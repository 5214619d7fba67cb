#pragma once
// What can be shared at one moment: the displays, the windows and the
// applications that own them, as the screen-capture backend reports them.
// Sizes are in points; on X11 one point is one pixel.
//
// Plain values: copy them freely between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lanternfly::platform {

struct CaptureRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const CaptureRect&, const CaptureRect&) = default;
};

// A running application, known by the windows it owns.
struct CaptureApplication {
  // On X11 the class part of WM_CLASS.
  std::string bundleIdentifier;
  std::string applicationName;
  // 0 when the owner's process is unknown.
  int32_t processID = 0;
  friend bool operator==(const CaptureApplication&, const CaptureApplication&) = default;
};

struct CaptureWindow {
  uint32_t windowID = 0;
  // Absent when the window carries no title at all.
  std::optional<std::string> title;
  std::optional<CaptureApplication> owningApplication;
  CaptureRect frame;
  // 0 for ordinary application windows and dialogs; any other value for
  // docks, menus, tooltips, override-redirect popups and the like.
  int windowLayer = 0;
  bool isOnScreen = true;
  friend bool operator==(const CaptureWindow&, const CaptureWindow&) = default;
};

struct CaptureDisplay {
  uint32_t displayID = 0;
  CaptureRect frame; // position in the root window, size in points
  int width() const { return static_cast<int>(frame.width); }
  int height() const { return static_cast<int>(frame.height); }
  friend bool operator==(const CaptureDisplay&, const CaptureDisplay&) = default;
};

struct ShareableContent {
  std::vector<CaptureWindow> windows;
  std::vector<CaptureDisplay> displays;
  std::vector<CaptureApplication> applications;
};

// Why the backend could not answer or capture.
struct CaptureError {
  enum class Kind {
    PermissionDenied, // capture is not possible in this session (no X11 display, a Wayland session)
    NotFound,         // the window or display is gone
    Failed,           // anything else the system reported
  };
  Kind kind = Kind::Failed;
  std::string message;
  friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

// What a capture shows: one window alone, or one display without the windows
// of the listed applications.
struct CaptureFilter {
  enum class Kind { Window, Display };
  Kind kind = Kind::Window;
  uint32_t windowID = 0;
  uint32_t displayID = 0;
  std::vector<CaptureApplication> excludingApplications;

  static CaptureFilter window(uint32_t id) { return {Kind::Window, id, 0, {}}; }
  static CaptureFilter display(uint32_t id, std::vector<CaptureApplication> excluding) {
    return {Kind::Display, 0, id, std::move(excluding)};
  }
};

// Output of a capture: the content scaled to fit width x height (aspect kept,
// the rest transparent black), BGRA with alpha 255 where content is.
struct CaptureConfiguration {
  int width = 0;
  int height = 0;
  // Shortest time between two frames, seconds.
  double minimumFrameInterval = 1.0 / 30.0;
};

} // namespace lanternfly::platform

namespace lanternfly::platform {

// A value or the reason there is none.
template <class T> class CaptureResult {
public:
  CaptureResult(T value) : v_(std::move(value)) {}
  CaptureResult(CaptureError error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const CaptureError& error() const { return std::get<1>(v_); }

private:
  std::variant<T, CaptureError> v_;
};

} // namespace lanternfly::platform
