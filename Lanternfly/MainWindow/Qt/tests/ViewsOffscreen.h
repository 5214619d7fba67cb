#pragma once
// One QApplication on the offscreen platform for the views' widget tests,
// with XDG directories of its own under a temporary directory removed at
// exit; a bounded event wait; and screenshots kept when LF_SCREENSHOT_DIR
// names a folder.

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace lanternfly::mainwindow::testing {

inline QApplication& viewsApp() {
  static int argc = 1;
  static char name[] = "lanternfly-view-tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Another suite of this binary may have made the one application already.
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
      return existing;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string templ = (std::filesystem::temp_directory_path() / "lanternfly-views-XXXXXX").string();
    static const std::filesystem::path root = ::mkdtemp(templ.data());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    for (const char* var : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      const auto dir = root / var;
      std::filesystem::create_directory(dir);
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
      ::setenv(var, dir.c_str(), 1);
    }
    return new QApplication(argc, argv);
  }();
  return *app;
}

inline bool processEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limit.count()) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

// Draws `widget` on the window's dark backdrop and keeps it as a PNG.
inline void keepScreenshot(QWidget& widget, const char* name) {
  if (const char* dir = std::getenv("LF_SCREENSHOT_DIR")) {
    QImage shot(widget.size() * 2, QImage::Format_ARGB32);
    shot.setDevicePixelRatio(2);
    shot.fill(QColor(0x24, 0x24, 0x28));
    widget.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    shot.save(QString::fromUtf8(dir) + "/" + name + ".png");
  }
}

} // namespace lanternfly::mainwindow::testing
