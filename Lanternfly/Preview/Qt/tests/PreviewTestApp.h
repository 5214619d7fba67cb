#pragma once
// One QApplication on the offscreen platform for the whole test process,
// with XDG directories of its own under a temporary directory removed at
// exit, and a bounded wait that runs its events.

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace lanternfly::preview::testing {

inline QApplication& offscreenApp() {
  static int argc = 1;
  static char name[] = "lanternfly-preview-tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string templ = (std::filesystem::temp_directory_path() / "lanternfly-preview-XXXXXX").string();
    static const std::filesystem::path root = ::mkdtemp(templ.data());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    for (const char* dirName :
         {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      const auto dir = root / dirName;
      std::filesystem::create_directory(dir);
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
      ::setenv(dirName, dir.c_str(), 1);
    }
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs events until `done` or `limit` passes; returns `done()`.
inline bool processEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limit.count()) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

} // namespace lanternfly::preview::testing
