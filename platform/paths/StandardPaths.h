#pragma once
// Where the application keeps its files, following the XDG base directories.
//
// Thread-safe: reads the environment only (callers must not change
// XDG_DATA_HOME or HOME while another thread resolves a path).

#include <filesystem>
#include <stdexcept>

namespace lanternfly::platform {

// Thrown when no per-user directory can be found or created.
class StandardPathError final : public std::runtime_error {
public:
  explicit StandardPathError(const std::string& what, std::filesystem::path path = {})
      : std::runtime_error(what), path_(std::move(path)) {}
  // The directory that could not be created; empty when none was found.
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// The application's own data directory ("Application Support"):
// $XDG_DATA_HOME/Lanternfly, or ~/.local/share/Lanternfly when XDG_DATA_HOME is
// unset, empty or relative (the XDG rule). Created with its parents if
// missing. Throws StandardPathError when neither variable gives an absolute
// directory or when creation fails.
std::filesystem::path applicationDataDirectory();

} // namespace lanternfly::platform
