/*
 * Checks the choice of data directory and its two ways to fail, by changing the process
 * environment under scoped guards. Each guard puts the earlier value back when it ends, and the
 * directories that get created lie in a temporary folder removed afterwards.
 */
#include "platform/paths/StandardPaths.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

using namespace lanternfly::platform;
namespace fs = std::filesystem;

namespace {

// Sets (or, with nullopt, unsets) a variable for one scope.
class ScopedEnv final {
public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
  // Only the pointer is kept, so the name must outlive the guard; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "lanternfly-paths-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

} // namespace

TEST(StandardPaths, DataDirectoryFollowsXdgDataHomeAndFallsBackToHome) {
  TempDir tmp;
  const fs::path home = tmp.path / "home";
  // HOME points into the temporary folder, so the fallback cases create nothing in the real home.
  ScopedEnv homeEnv("HOME", home.string());
  struct Case {
    std::optional<std::string> xdg;
    fs::path expected;
  };
  for (const Case& c : {Case{(tmp.path / "data").string(), tmp.path / "data" / "Lanternfly"},
                        Case{std::nullopt, home / ".local/share/Lanternfly"},
                        Case{"", home / ".local/share/Lanternfly"},
                        Case{"relative/data", home / ".local/share/Lanternfly"}}) {
    SCOPED_TRACE(c.xdg.value_or("(unset)"));
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(applicationDataDirectory(), c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected));
  }
}

TEST(StandardPaths, DataDirectoryFailsWhenNothingUsableIsSet) {
  TempDir tmp;
  {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_THROW(applicationDataDirectory(), StandardPathError);
  }
  // A regular file as the base is an absolute path, so it passes the lookup, but no directory can
  // be created beneath it.
  std::ofstream(tmp.path / "file") << "x";
  ScopedEnv xdg("XDG_DATA_HOME", (tmp.path / "file").string());
  EXPECT_THROW(applicationDataDirectory(), StandardPathError);
}
