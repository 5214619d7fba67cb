#pragma once
// The offscreen application of the main window's widget tests, and a
// screenshot for a person to look at when LF_SCREENSHOT_DIR is set.

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace lanternfly::testing {

inline QApplication& offscreenApp() {
  static int argc = 1;
  static char name[] = "mainwindow_Qt_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *instance;
}

inline void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Waits out the cards' fade first (only when a screenshot is asked for).
inline void screenshot(QWidget& widget, const char* name) {
  const QByteArray dir = qgetenv("LF_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QTest::qWait(300);
  widget.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

} // namespace lanternfly::testing
