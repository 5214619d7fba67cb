#pragma once
// Whether the presenter can see the main window's preview, from what the
// window system says of the window, and who makes the preview told when
// that changes: a hidden, minimised or fully covered window needs no
// preview frames (the virtual camera's frames are not its business).
//
// Main thread only.

#include <functional>
#include <optional>

namespace lanternfly::mainwindow {

class PreviewExposure final {
public:
  // What the window system says of the window.
  struct Window {
    bool visible = false;   // shown (not hidden or closed)
    bool minimised = false; // iconified
    bool exposed = false;   // some of it on screen: neither unmapped nor fully covered
  };

  // `tell` hears every change of whether the preview is seen, the first
  // update included.
  explicit PreviewExposure(std::function<void(bool seen)> tell) : tell_(std::move(tell)) {}
  PreviewExposure(const PreviewExposure&) = delete;
  PreviewExposure& operator=(const PreviewExposure&) = delete;

  static bool isSeen(const Window& window) { return window.visible && !window.minimised && window.exposed; }

  void update(const Window& window) {
    const bool seen = isSeen(window);
    if (seen == last_) {
      return;
    }
    last_ = seen;
    if (tell_) {
      tell_(seen);
    }
  }

private:
  const std::function<void(bool)> tell_;
  std::optional<bool> last_;
};

} // namespace lanternfly::mainwindow
