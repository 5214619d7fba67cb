#include "Lanternfly/Slides/WelcomeDeck.h"

namespace lanternfly {

std::optional<std::filesystem::path> WelcomeDeck::besideExecutable(const std::filesystem::path& executable) {
  const std::filesystem::path deck =
      executable.parent_path().parent_path() / "share" / "lanternfly" / std::filesystem::path(fileName);
  std::error_code error;
  if (!std::filesystem::is_regular_file(deck, error)) {
    return std::nullopt;
  }
  return deck;
}

std::optional<std::filesystem::path> WelcomeDeck::installed() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::nullopt;
  }
  return besideExecutable(executable);
}

} // namespace lanternfly
