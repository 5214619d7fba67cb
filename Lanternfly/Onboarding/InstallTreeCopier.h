#pragma once
// Copies the application's files from one install prefix into another
// without ever leaving the destination half-replaced by a failed copy: every
// file is first written under a temporary name beside its target, and only
// when all of them are written are they renamed into place. On failure the
// temporaries are removed and the destination's files stay as they were.
//
// What is copied: the files below bin/, lib/, libexec/ and share/ of the
// source whose path (below that folder) names Lanternfly; nothing else of the
// source prefix, so a prefix that is a home or volume root never gets copied
// wholesale. A desktop entry (share/applications/*.desktop) is copied with
// the source's bin/ folder in it rewritten to the destination's, so the
// entry starts the copy.
//
// Thread-safe: stateless; runs on the caller's thread (a worker queue).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lanternfly {

class InstallTreeCopier final {
public:
  // The files (and symbolic links) of the install tree, relative to `prefix`,
  // sorted.
  static std::vector<std::filesystem::path> filesOf(const std::filesystem::path& prefix);

  // Copies the install tree of `source` into `destination`. Returns the
  // reason when it failed (nothing of the destination changed then).
  static std::optional<std::string> copy(const std::filesystem::path& source,
                                         const std::filesystem::path& destination);

  // The temporary name used beside a target while copying.
  static bool isTemporaryName(const std::string& fileName);
};

} // namespace lanternfly
