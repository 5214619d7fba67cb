#pragma once
// What the main window tells the user about things that last, in one banner
// over the top of the preview: files that cannot be saved (the settings, the
// deck's layout; a full disk named as such), the camera switched off by a
// removal while the application goes on running, and the camera that a
// launch after a removal added back. The most pressing one shows; the user
// may dismiss it (a save problem comes back when its reason changes).
//
// Main thread only.

#include <optional>
#include <string>

#include "platform/observation/Observable.h"

namespace lanternfly::app {

struct WindowNotice {
  enum class Kind { cannotSave, cameraOff, cameraBack };
  Kind kind = Kind::cannotSave;
  std::string title;
  std::string detail;
  friend bool operator==(const WindowNotice&, const WindowNotice&) = default;
};

class WindowNotices final {
public:
  // `home`: the user's home folder, written "~" in paths shown.
  explicit WindowNotices(std::string home = {}) : home_(std::move(home)) {}

  // Why the settings / the deck's layout could not be written, or nothing
  // once a write succeeded.
  void setSettingsProblem(const std::optional<std::string>& problem);
  void setSessionProblem(const std::optional<std::string>& problem);
  // The camera was removed and the application keeps running without it.
  void cameraRemoved();
  // This launch installed the camera again after the user had removed it.
  void cameraAddedBack();
  // Hides what shows now.
  void dismiss();

  // What the banner shows now, if anything.
  platform::Observable<std::optional<WindowNotice>> shown;

private:
  void update();
  std::optional<WindowNotice> saveNotice() const;

  const std::string home_;
  std::optional<std::string> settingsProblem_;
  std::optional<std::string> sessionProblem_;
  bool cameraOff_ = false;
  bool cameraBack_ = false;
  // What the user put away; a save notice with other words shows again.
  std::optional<WindowNotice> dismissed_;
};

} // namespace lanternfly::app
