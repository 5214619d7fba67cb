#pragma once
// Whole-file writes that a reader, a kill or a crash never sees half done.
//
// Thread-safe (no shared state); concurrent writers of one path end with one
// complete version.

#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace lanternfly::platform::AtomicFile {

// Writes `bytes` to an unnamed file in the directory of `path` (mode 0600),
// flushes it to disk, names it ".<name>.tmp-<random>" and renames it over
// `path`, then flushes the directory. A kill while writing leaves no
// temporary file behind (on file systems without unnamed files the named
// temporary is written instead). On failure the temporary file is removed,
// `path` keeps its previous content, and the error is returned; success
// returns an empty error code.
//
// A process killed between naming its temporary and the rename leaves that
// temporary behind. After each successful write, the temporaries of the same
// target with this exact name pattern (a regular file, not a link) last
// modified more than staleTemporaryAge ago are removed: no write still in
// progress has left its temporary untouched that long.
std::error_code write(const std::filesystem::path& path, std::string_view bytes);

inline constexpr std::chrono::seconds staleTemporaryAge{60};

} // namespace lanternfly::platform::AtomicFile
