#pragma once
// Whole-file writes that a reader, a kill or a crash never sees half done.
//
// Thread-safe (no shared state); concurrent writers of one path end with one
// complete version.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace lanternfly::platform::AtomicFile {

// Writes `bytes` to a hidden temporary file beside `path` (".<name>.tmp-<random>",
// mode 0600), flushes it to disk, then renames it over `path`. On failure the
// temporary file is removed, `path` keeps its previous content, and the error
// is returned; success returns an empty error code.
std::error_code write(const std::filesystem::path& path, std::string_view bytes);

} // namespace lanternfly::platform::AtomicFile
