#pragma once
// Where the application's read-only data (the welcome deck, the converted
// vision models) is found. An installed program at <prefix>/bin/lanternfly
// reads <prefix>/share/lanternfly/. A program that still lies inside the
// build tree it was built in (<build>/Lanternfly/App/lanternfly, or any other
// folder of that tree) reads <build>/share/lanternfly/ as well, where the
// build puts the same files; a program outside that tree never looks there.
//
// Stateless; any thread.

#include <filesystem>
#include <optional>
#include <vector>

namespace lanternfly::platform {

struct ShareFolder final {
  ShareFolder() = delete;

  // The folders to look in, in order: <executable's folder>/../share/lanternfly,
  // then <buildTree>/share/lanternfly when `executable` lies inside
  // `buildTree` (after resolving symbolic links) and that folder is not the
  // first one. An empty `buildTree` adds nothing.
  static std::vector<std::filesystem::path> candidates(const std::filesystem::path& executable,
                                                       const std::filesystem::path& buildTree);

  // `entry` (a path relative to the share folder) in the first candidate
  // where it exists with the given type, or nothing.
  static std::optional<std::filesystem::path> find(const std::filesystem::path& entry,
                                                   std::filesystem::file_type type,
                                                   const std::filesystem::path& executable,
                                                   const std::filesystem::path& buildTree);

  // The running program's path, or empty when it cannot be read.
  static std::filesystem::path runningExecutable();
  // The build tree this program was built in.
  static std::filesystem::path buildTree();
};

} // namespace lanternfly::platform
