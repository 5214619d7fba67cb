#pragma once
// The main window's chrome and size rule: content between 480x636 and
// 1280x1086 whose height is always a 16:9 band as wide as the window plus
// 366 (plus 220 with the folded column a short screen gets); the frame kept in the settings as "LanternflyMainWindow.v5" and put
// back at the next start. On X11 the window manager is told the rule itself
// (WM_NORMAL_HINTS: aspect 16:9 over a base size of 0x366), so a live resize
// follows it; after every resize the rule is applied once more in case the
// window manager did not. A Wayland compositor places windows itself and
// tells no client where: there only the size is restored and saved, and a
// place saved in an X11 session is kept for the next one.
// The frame is put in place when the window is first shown (the menu bar is
// there by then): a first window takes its size from the screen it opens on;
// a saved one that no longer fits a screen is brought back onto one. The
// rule's content is what lies below the menu bar.
//
// GUI thread only. Installs itself as an event filter of the window.

#include <QObject>
#include <QRect>
#include <QTimer>

#include <functional>
#include <vector>

#include "Lanternfly/App/Model/WindowPlacement.h"

namespace lanternfly::platform {
class Settings;
}

namespace lanternfly::app {

class WindowChrome final : public QObject {
public:
  // The free areas of the screens (without panels), the primary first.
  using ScreenAreas = std::function<std::vector<QRect>()>;
  static std::vector<QRect> screenAreas();

  // `window` must be a top-level widget not shown yet; `settings` must
  // outlive the chrome. `positionsKnown`: the windowing system takes and
  // reports window places.
  WindowChrome(QWidget* window, platform::Settings& settings, ScreenAreas areas = screenAreas,
               bool positionsKnown = platformKnowsPositions());
  // False on Wayland.
  static bool platformKnowsPositions();
  // Applies the size rule to the current content size now; true when it
  // resized the window.
  bool applySizeRule();
  // Writes the frame to the settings now.
  void saveFrame();
  // The height of the window's menu bar, above the rule's content (0: none).
  int barHeight() const;
  // The column under the preview the size rule leaves room for; chosen by
  // the screen when the window is first shown.
  WindowSizeRule::Column column() const { return column_; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // Restores the saved frame, or takes the first one from the screen.
  void placeAtFirstShow();
  // Brings a frame that does not fit any screen (now that the window
  // manager's frame is known) back onto one.
  void keepOnScreen();
  WindowPlacement::Margins frameMargins() const;
  void applyPlacement(const WindowPlacement::Placement& placement);
  void updateSizeLimits();
  void publishX11SizeHints();

  QWidget* const window_;
  platform::Settings& settings_;
  const ScreenAreas areas_;
  const bool positionsKnown_;
  bool placed_ = false;
  WindowSizeRule::Column column_ = WindowSizeRule::Column::full;
  QTimer ruleTimer_;
  QTimer saveTimer_;
};

} // namespace lanternfly::app
