#pragma once
// The record of the last live deck's file: its path with the identity of the
// file found there (device and inode) and its size and modification time
// when it was recorded. Stored under "lanternfly.lastDeckBookmark".
//
// A file gone from its path is looked for by its identity near where it
// was: renamed in its folder, or moved within the folder above it (down to
// a few levels, on the same file system, a bounded number of entries), as
// the same device and inode with the recorded size and modification time.
// Found there, it resolves stale at its new path so the record is written
// again; not found, it is unresolvable. Another file at the recorded path
// (a replaced or re-saved deck) also resolves stale.
//
// Stateless; any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/settings/SettingsValue.h"

namespace lanternfly {

struct DeckRecord final {
  DeckRecord() = delete;

  static constexpr std::string_view settingsKey = "lanternfly.lastDeckBookmark";

  enum class Status {
    resolved,     // the recorded file, at its path
    stale,        // a file at the recorded path, but not the one recorded
    unresolvable, // nothing at the path, or not a record
    noAccess,     // something at the path that cannot be read now
  };
  struct Resolution {
    Status status = Status::unresolvable;
    std::filesystem::path path;
  };

  // The record of `file` (made absolute), or nothing when the file's
  // attributes cannot be read.
  static std::optional<platform::SettingsValue> make(const std::filesystem::path& file);

  // Whether the current user may read a file (the real check is access(2)).
  using ReadCheck = std::function<bool(const std::filesystem::path&)>;
  static bool canRead(const std::filesystem::path& file);

  // Where a moved file is looked for, nearest first.
  struct MoveSearch {
    std::vector<std::filesystem::path> roots;
    int maxDepth = 3;           // folder levels below each root
    size_t maxEntries = 20000;  // entries looked at in all, so a huge tree cannot stall the start
  };
  // The nearest folder on the recorded path that still exists, then the one above it.
  static MoveSearch moveSearchFor(const std::filesystem::path& recorded);

  // `search` defaults to moveSearchFor(the recorded path).
  static Resolution resolve(const platform::SettingsValue& record, const ReadCheck& readable = canRead,
                            const std::optional<MoveSearch>& search = std::nullopt);
};

} // namespace lanternfly
