#pragma once
// Where the welcome deck is installed: share/lanternfly/ under the prefix
// that holds the running program (<prefix>/bin/lanternfly), the same layout
// in the build tree (<build>/bin, <build>/share/lanternfly).
//
// Stateless; any thread.

#include <filesystem>
#include <optional>
#include <string_view>

namespace lanternfly {

struct WelcomeDeck final {
  WelcomeDeck() = delete;

  static constexpr std::string_view fileName = "Welcome to Lanternfly.pdf";

  // The deck beside `executable`: <dir>/../share/lanternfly/<fileName>, when
  // a regular file is there.
  static std::optional<std::filesystem::path> besideExecutable(const std::filesystem::path& executable);
  // The same for the running program.
  static std::optional<std::filesystem::path> installed();
};

} // namespace lanternfly
