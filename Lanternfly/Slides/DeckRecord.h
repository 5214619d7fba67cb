#pragma once
// The record of the last live deck's file: its path with the identity of the
// file found there (device and inode) and its size and modification time
// when it was recorded. Stored under "lanternfly.lastDeckBookmark".
//
// Resolving never follows a move: a file that is gone from its path is
// unresolvable; another file at the same path (a replaced or re-saved deck)
// resolves, reported stale so the record is written again.
//
// Stateless; any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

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

  static Resolution resolve(const platform::SettingsValue& record, const ReadCheck& readable = canRead);
};

} // namespace lanternfly
