#pragma once
// The one Qt application of a widget or GUI test process, on the offscreen
// platform, with XDG directories of its own under a temporary directory that
// is removed at exit (so no test reads or writes the user's settings); and a
// bounded wait that runs its events. Header-only: each area's tests include
// it from the repository root.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace lanternfly::testing {

// Points the XDG variables at fresh 0700 folders under one temporary root,
// removed at exit. Called once, before the application is made.
inline void usePrivateXdgDirectories(const std::string& prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  static const std::filesystem::path root = ::mkdtemp(templ.data());
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  for (const char* var :
       {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    const auto dir = root / var;
    std::filesystem::create_directory(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    ::setenv(var, dir.c_str(), 1);
  }
}

// The process's application of type `App` (QGuiApplication or QApplication):
// the one another suite of the binary made already, else a new one.
template <class App> App& offscreenApplication() {
  static int argc = 1;
  static char name[] = "lanternfly-tests";
  static char* argv[] = {name, nullptr};
  static App* app = [] {
    if (auto* existing = qobject_cast<App*>(QCoreApplication::instance())) {
      return existing;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    usePrivateXdgDirectories("lanternfly-qt");
    return new App(argc, argv);
  }();
  return *app;
}

// Runs events until `done` or `limit` passes; returns `done()`.
inline bool processEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limit.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

} // namespace lanternfly::testing
