#pragma once
// File URLs as text ("file:///tmp/deck%20one/a.pdf"), the form documents
// store for a file's location.
//
// Pure functions; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lanternfly::platform {

// The absolute file URL of `path` (made absolute against the working
// directory); bytes outside the URL path characters are percent-encoded.
std::string fileURL(const std::filesystem::path& path);

// The file-system path of a "file:" URL (with an empty or "localhost"
// host), percent-decoded; none for any other URL or a malformed escape.
std::optional<std::filesystem::path> pathFromFileURL(std::string_view url);

} // namespace lanternfly::platform
