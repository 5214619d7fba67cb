/*
 * Locates read-only data by listing possible share folders and taking the first that holds the
 * entry with the wanted type. candidates() works on paths alone and find() probes the disk;
 * runningExecutable() and buildTree() supply values for their two path arguments.
 */
#include "platform/paths/ShareFolder.h"

#include <system_error>

namespace lanternfly::platform {

namespace fs = std::filesystem;

namespace {

fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path out = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : out;
}

// True when `path` lies strictly below `root`, by whole components.
bool isBelow(const fs::path& path, const fs::path& root) {
  if (root.empty() || !path.is_absolute() || !root.is_absolute()) {
    return false;
  }
  const fs::path relative = path.lexically_relative(root);
  // For root /w/build, /w/build-other/x gives "../build-other/x" and is refused, which a plain
  // string prefix test would accept; the root itself gives ".".
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

fs::path shareOf(const fs::path& prefix) { return prefix / "share" / "lanternfly"; }

} // namespace

std::vector<fs::path> ShareFolder::candidates(const fs::path& executable, const fs::path& buildTree) {
  std::vector<fs::path> folders;
  if (executable.empty()) {
    return folders;
  }
  // Drops the file name, then its folder: /usr/bin/lanternfly leads to /usr/share/lanternfly.
  folders.push_back(shareOf(executable.parent_path().parent_path()));
  if (buildTree.empty()) {
    return folders;
  }
  const fs::path tree = resolved(buildTree);
  if (!isBelow(resolved(executable), tree)) {
    return folders;
  }
  const fs::path built = shareOf(tree);
  if (resolved(folders.front()) != built) {
    folders.push_back(built);
  }
  return folders;
}

std::optional<fs::path> ShareFolder::find(const fs::path& entry, fs::file_type type,
                                          const fs::path& executable, const fs::path& buildTree) {
  for (const fs::path& folder : candidates(executable, buildTree)) {
    const fs::path path = folder / entry;
    std::error_code error;
    // A missing entry yields another file type instead of an exception, so the search moves on to
    // the next folder.
    if (fs::status(path, error).type() == type) {
      return path;
    }
  }
  return std::nullopt;
}

fs::path ShareFolder::runningExecutable() {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : executable;
}

fs::path ShareFolder::buildTree() { return LF_BUILD_TREE; }

} // namespace lanternfly::platform
