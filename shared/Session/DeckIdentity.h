#pragma once
// A deck's identity: a key that tells decks apart across launches without
// reading their contents. It is the SHA-256 (64 lower-case hexadecimal
// digits) of "<path>|<size>|<modification time>", so moving, renaming or
// editing the file gives it a new identity.
//
// Stateless; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace lanternfly {

struct DeckIdentity final {
  DeckIdentity() = delete;

  // The identity of the item at a file URL: path with "." and ".." removed
  // textually (symbolic links are not resolved), size in bytes, modification
  // time in whole seconds since 1970 truncated toward zero. None for a URL
  // that is not a file URL or an item whose attributes cannot be read.
  static std::optional<std::string> hash(std::string_view fileURL);
};

} // namespace lanternfly
