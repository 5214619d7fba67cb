#pragma once
// Where the welcome deck is installed: share/lanternfly/ under the prefix
// that holds the running program (<prefix>/bin/lanternfly), or, for a program
// run from inside its build tree, <build>/share/lanternfly/ (see
// platform/paths/ShareFolder.h).
//
// Stateless; any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace lanternfly {

struct WelcomeDeck final {
  WelcomeDeck() = delete;

  static constexpr std::string_view fileName = "Welcome to Lanternfly.pdf";

  // The deck for a program at `executable`: <dir>/../share/lanternfly/<fileName>,
  // else <buildTree>/share/lanternfly/<fileName> when the program lies inside
  // `buildTree`; the first that is a regular file.
  static std::optional<std::filesystem::path> besideExecutable(const std::filesystem::path& executable,
                                                               const std::filesystem::path& buildTree = {});
  // The same for the running program and the tree it was built in.
  static std::optional<std::filesystem::path> installed();
};

} // namespace lanternfly
