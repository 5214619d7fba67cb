/*
 * Finds the installed welcome deck by asking ShareFolder for a regular file of that name;
 * installed() only supplies the running program and its build tree, so besideExecutable also works
 * for other paths.
 */
#include "Lanternfly/Slides/WelcomeDeck.h"

#include "platform/paths/ShareFolder.h"

namespace lanternfly {

std::optional<std::filesystem::path> WelcomeDeck::besideExecutable(const std::filesystem::path& executable,
                                                                   const std::filesystem::path& buildTree) {
  return platform::ShareFolder::find(std::filesystem::path(fileName), std::filesystem::file_type::regular,
                                     executable, buildTree);
}

std::optional<std::filesystem::path> WelcomeDeck::installed() {
  return besideExecutable(platform::ShareFolder::runningExecutable(), platform::ShareFolder::buildTree());
}

} // namespace lanternfly
