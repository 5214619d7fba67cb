#pragma once
// The 3D-model cards' and the drop handler's tests share the views' offscreen
// application; screenshots wait out the cards' fade first.

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "Lanternfly/MainWindow/Qt/tests/ViewsOffscreen.h"

namespace lanternfly::testing {

inline QApplication& offscreenApp() { return mainwindow::testing::viewsApp(); }

inline void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Only when a screenshot is asked for: the fade has run, then the card is
// drawn on the window's dark backdrop.
inline void screenshot(QWidget& widget, const char* name) {
  if (qgetenv("LF_SCREENSHOT_DIR").isEmpty()) return;
  QTest::qWait(300);
  mainwindow::testing::keepScreenshot(widget, name);
}

} // namespace lanternfly::testing
