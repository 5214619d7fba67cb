#pragma once
// One QGuiApplication on the offscreen platform for the whole test process,
// with XDG directories of its own under a temporary directory removed at exit.

#include <QGuiApplication>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lanternfly::sessions::testing {

inline QGuiApplication& offscreenGui() {
  static int argc = 1;
  static char name[] = "lanternfly-session-tests";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string templ = (std::filesystem::temp_directory_path() / "lanternfly-sessions-XXXXXX").string();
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
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

// Lets the key filter hand on the releases it holds back for a repeat pair.
inline void settleKeyReleases() { QTest::qWait(60); }

} // namespace lanternfly::sessions::testing
