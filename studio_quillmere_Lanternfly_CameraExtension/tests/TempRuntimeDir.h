#pragma once
// A private runtime directory for tests and benchmarks that start the camera
// daemon or talk to its sockets (no test framework needed).

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace lanternfly::test {

// Points XDG_RUNTIME_DIR at a fresh 0700 directory for the test's life.
class TempRuntimeDir {
public:
  TempRuntimeDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "camd-test-XXXXXX").string();
    root_ = ::mkdtemp(templ.data());
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) {
      previous_ = old;
    }
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  }
  ~TempRuntimeDir() {
    if (previous_.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", previous_.c_str(), 1);
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path camera() const { return root_ / "lanternfly"; }

private:
  std::filesystem::path root_;
  std::string previous_;
};

} // namespace lanternfly::test
