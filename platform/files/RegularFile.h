#pragma once
// Whole reads of files that a user or another program may have replaced with
// anything: only a regular file no larger than a cap is read, so a pipe never
// blocks the caller, a device never streams without end and a huge file never
// exhausts memory.
//
// Thread-safe (no shared state).

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace lanternfly::platform::RegularFile {

// The largest file read whole: settings, session documents, the analytics
// identity and queued records.
inline constexpr std::uintmax_t maxBytes = 8u * 1024 * 1024;

enum class Error { notRegular = 1, tooLarge };
const std::error_category& category();
inline std::error_code make_error_code(Error e) { return {static_cast<int>(e), category()}; }

// Reads the file at `path` (links followed) into `out`. Returns the error of
// open() or read() (ENOENT when missing), Error::notRegular for a directory,
// pipe, socket or device, and Error::tooLarge above `cap` bytes; `out` is
// then empty.
std::error_code read(const std::filesystem::path& path, std::string& out, std::uintmax_t cap = maxBytes);

} // namespace lanternfly::platform::RegularFile

template <> struct std::is_error_code_enum<lanternfly::platform::RegularFile::Error> : std::true_type {};
