#pragma once
// A private home for a test: a temporary root holding the runtime directory
// (0700), the config home and HOME, pointed to by XDG_RUNTIME_DIR,
// XDG_CONFIG_HOME and HOME until the test ends; then removed.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace lanternfly::test {

class TempEnvironment {
public:
  TempEnvironment() {
    std::string templ = (std::filesystem::temp_directory_path() / "installer-env-XXXXXX").string();
    root_ = ::mkdtemp(templ.data());
    for (const char* dir : {"run", "config", "home", "bin"}) {
      std::filesystem::create_directories(root_ / dir);
    }
    ::chmod((root_ / "run").c_str(), 0700);
    set("XDG_RUNTIME_DIR", root_ / "run");
    set("XDG_CONFIG_HOME", root_ / "config");
    set("HOME", root_ / "home");
    // No path to the session's real bus or user manager.
    unset("DBUS_SESSION_BUS_ADDRESS");
  }
  ~TempEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void set(const std::string& name, const std::string& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::unsetenv(name.c_str());
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path runtime() const { return root_ / "run" / "lanternfly"; }
  std::filesystem::path config() const { return root_ / "config"; }
  std::filesystem::path bin() const { return root_ / "bin"; }

  // Writes an executable shell script.
  std::filesystem::path script(const std::string& name, const std::string& body) const {
    const auto path = bin() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }

private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace lanternfly::test
