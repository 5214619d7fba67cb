#pragma once
// Version numbers of the camera extension: signed 64-bit integers read from
// version texts. The application's own copy of the daemon carries its text in
// a one-line file, "camd-version", installed beside the daemon.
//
// Thread-safe (pure functions and a file read).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace lanternfly {

// An optional single leading "+" or "-", then one or more ASCII digits and
// nothing else, with a value that fits int64; otherwise none.
std::optional<int64_t> parseBundleVersion(std::string_view text);

// The version in `file`: its whole text, less one line ending, parsed with
// parseBundleVersion(). None when the file cannot be read or does not parse.
std::optional<int64_t> readBundledVersion(const std::filesystem::path& file);

} // namespace lanternfly
