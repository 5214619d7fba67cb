/*
 * Remembers a file by path and identity, and finds it again later. make writes the path, device,
 * inode, size and modification time into a dictionary; resolve reads it back, tries the path
 * first, and only when nothing is there walks nearby folders for the same identity. The walk
 * starts from the folders moveSearchFor picks unless the caller passes its own. Nothing is kept
 * between calls, and a malformed record comes back as a status like the other outcomes.
 */
#include "Lanternfly/Slides/DeckRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <set>
#include <utility>

namespace lanternfly {

using platform::SettingsValue;

namespace {
constexpr std::string_view pathKey = "path";
constexpr std::string_view deviceKey = "device";
constexpr std::string_view inodeKey = "inode";
constexpr std::string_view sizeKey = "size";
constexpr std::string_view mtimeKey = "mtime";

// A missing key and a value of another type both give nothing. resolve then skips the search if
// device or inode is missing, while a missing size or time is merely not compared.
std::optional<int64_t> integerAt(const SettingsValue::Dictionary& record, std::string_view key) {
  auto found = record.find(key);
  const int64_t* number = found == record.end() ? nullptr : found->second.get<int64_t>();
  return number ? std::optional<int64_t>(*number) : std::nullopt;
}
// Breadth first from each root, so the nearest match wins. Symbolic links
// are not followed and other file systems are not entered: a move keeps
// the file's device and inode only within one file system.
struct FileIdentity {
  int64_t device = 0;
  int64_t inode = 0;
  std::optional<int64_t> size;
  std::optional<int64_t> mtime;

  // Size and modification time too: a move keeps both, while an inode number
  // freed by a deleted deck may be reused by an unrelated file.
  bool matches(const struct stat& info) const {
    return S_ISREG(info.st_mode) && static_cast<int64_t>(info.st_dev) == device &&
           static_cast<int64_t>(info.st_ino) == inode && (!size || *size == static_cast<int64_t>(info.st_size)) &&
           (!mtime || *mtime == static_cast<int64_t>(info.st_mtim.tv_sec));
  }
};

std::optional<std::filesystem::path> findByIdentity(const DeckRecord::MoveSearch& search,
                                                    const FileIdentity& identity) {
  const int64_t device = identity.device;
  // Shared by the roots, so when the second root is the parent of the first, the first is not
  // walked again.
  std::set<std::pair<dev_t, ino_t>> visited;
  size_t entries = 0;
  for (const std::filesystem::path& root : search.roots) {
    std::deque<std::pair<std::filesystem::path, int>> folders{{root, 0}};
    while (!folders.empty()) {
      auto [folder, depth] = std::move(folders.front());
      folders.pop_front();
      struct stat folderInfo {};
      // The insertion comes last, so only folders about to be listed are marked as visited.
      if (::lstat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode) ||
          static_cast<int64_t>(folderInfo.st_dev) != device ||
          !visited.emplace(folderInfo.st_dev, folderInfo.st_ino).second) {
        continue;
      }
      // A folder that cannot be listed sets this and ends only its own loop; the next queued
      // folder is still tried.
      std::error_code error;
      for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // The count runs on across folders and roots: with the default 20000, the 20001st entry
        // ends the search empty-handed.
        if (++entries > search.maxEntries) {
          return std::nullopt;
        }
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) {
          continue;
        }
        if (identity.matches(info)) {
          return it->path();
        }
        const bool hidden = it->path().filename().string().starts_with('.');
        // Depth counts from the root: with a maximum of 3, folders at depth 3 are still listed but
        // their subfolders are not queued. Dot folders are not entered, though a dot file can
        // match above.
        if (S_ISDIR(info.st_mode) && !hidden && depth < search.maxDepth) {
          folders.emplace_back(it->path(), depth + 1);
        }
      }
    }
  }
  return std::nullopt;
}
} // namespace

DeckRecord::MoveSearch DeckRecord::moveSearchFor(const std::filesystem::path& recorded) {
  MoveSearch search;
  std::filesystem::path folder = recorded.parent_path();
  std::error_code error;
  // is_directory is false on an error too, so the climb goes on past folders that cannot be
  // examined. For /a/b/c/deck.pdf with c gone, it stops at /a/b and the roots are /a/b and /a.
  while (!folder.empty() && folder != folder.root_path() && !std::filesystem::is_directory(folder, error)) {
    folder = folder.parent_path();
  }
  if (folder.empty()) {
    return search;
  }
  search.roots.push_back(folder);
  if (folder != folder.root_path()) {
    search.roots.push_back(folder.parent_path());
  }
  return search;
}

std::optional<SettingsValue> DeckRecord::make(const std::filesystem::path& file) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  struct stat info {};
  // stat follows a symbolic link, so the identity is the target's while the path stays the link's.
  if (error || ::stat(absolute.c_str(), &info) != 0) {
    return std::nullopt;
  }
  SettingsValue::Dictionary record;
  record.emplace(pathKey, absolute.string());
  record.emplace(deviceKey, static_cast<int64_t>(info.st_dev));
  record.emplace(inodeKey, static_cast<int64_t>(info.st_ino));
  record.emplace(sizeKey, static_cast<int64_t>(info.st_size));
  record.emplace(mtimeKey, static_cast<int64_t>(info.st_mtim.tv_sec));
  return SettingsValue(std::move(record));
}

bool DeckRecord::canRead(const std::filesystem::path& file) { return ::access(file.c_str(), R_OK) == 0; }

DeckRecord::Resolution DeckRecord::resolve(const SettingsValue& value, const ReadCheck& readable,
                                           const std::optional<MoveSearch>& search) {
  Resolution resolution;
  const SettingsValue::Dictionary* record = value.get<SettingsValue::Dictionary>();
  auto path = record ? record->find(pathKey) : SettingsValue::Dictionary::const_iterator{};
  const std::string* text = record && path != record->end() ? path->second.get<std::string>() : nullptr;
  if (text == nullptr || text->empty()) {
    return resolution;
  }
  resolution.path = *text;
  struct stat info {};
  if (::stat(resolution.path.c_str(), &info) != 0) {
    // Gone (or a folder on the way is gone): look for the file where it may
    // have been moved. Anything else (a folder that may not be searched) is
    // no access.
    if (errno != ENOENT && errno != ENOTDIR) {
      resolution.status = Status::noAccess;
      return resolution;
    }
    const std::optional<int64_t> device = integerAt(*record, deviceKey);
    const std::optional<int64_t> inode = integerAt(*record, inodeKey);
    std::optional<std::filesystem::path> moved;
    if (device && inode) {
      const FileIdentity identity{*device, *inode, integerAt(*record, sizeKey), integerAt(*record, mtimeKey)};
      moved = findByIdentity(search ? *search : moveSearchFor(resolution.path), identity);
    }
    if (!moved) {
      resolution.status = Status::unresolvable;
      return resolution;
    }
    resolution.path = *moved;
    resolution.status = readable(resolution.path) ? Status::stale : Status::noAccess;
    return resolution;
  }
  if (!readable(resolution.path)) {
    resolution.status = Status::noAccess;
    return resolution;
  }
  // An absent device or inode compares unequal, giving stale. Size and time are not compared here,
  // so a file edited in place under the same inode still counts as resolved.
  const bool sameFile = integerAt(*record, deviceKey) == static_cast<int64_t>(info.st_dev) &&
                        integerAt(*record, inodeKey) == static_cast<int64_t>(info.st_ino);
  resolution.status = sameFile ? Status::resolved : Status::stale;
  return resolution;
}

} // namespace lanternfly
