#pragma once
// Keeping a file that could not be read for a person to look at, out of the
// way of the new one that replaces it.
//
// Thread-safe (no shared state); two callers never take the same name.

#include <filesystem>
#include <optional>
#include <string>

namespace lanternfly::platform {

// Renames `file` to "<name>.corrupt-<UTC timestamp>" beside it (with "-<n>"
// added when that name is taken; an existing file is never replaced). Returns
// the new path, or nothing with `error` filled.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file, std::string& error);

} // namespace lanternfly::platform
