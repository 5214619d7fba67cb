#pragma once
// The main window's chrome and size rule: content between 480x636 and
// 1280x1086 whose height is always a 16:9 band as wide as the window plus
// 366; the frame kept in the settings as "LanternflyMainWindow.v5" and put
// back at the next start. On X11 the window manager is told the rule itself
// (WM_NORMAL_HINTS: aspect 16:9 over a base size of 0x366), so a live resize
// follows it; after every resize the rule is applied once more in case the
// window manager did not. A Wayland compositor places windows itself and
// tells no client where: there only the size is restored and saved, and a
// place saved in an X11 session is kept for the next one.
//
// GUI thread only. Installs itself as an event filter of the window.

#include <QObject>
#include <QTimer>

namespace lanternfly::platform {
class Settings;
}

namespace lanternfly::app {

class WindowChrome final : public QObject {
public:
  // `window` must be a top-level widget not shown yet; `settings` must
  // outlive the chrome. Restores the saved frame, or centres the window at
  // the rule's size for `initialWidth`.
  // `positionsKnown`: the windowing system takes and reports window places.
  WindowChrome(QWidget* window, platform::Settings& settings, int initialWidth = 960,
               bool positionsKnown = platformKnowsPositions());
  // False on Wayland.
  static bool platformKnowsPositions();
  // Applies the size rule to the current content size now; true when it
  // resized the window.
  bool applySizeRule();
  // Writes the frame to the settings now.
  void saveFrame();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void restoreFrame(int initialWidth);
  void centre();
  void publishX11SizeHints();

  QWidget* const window_;
  platform::Settings& settings_;
  const bool positionsKnown_;
  QTimer ruleTimer_;
  QTimer saveTimer_;
};

} // namespace lanternfly::app
