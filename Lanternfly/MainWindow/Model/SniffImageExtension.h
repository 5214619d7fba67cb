#pragma once
// Names the image format of dropped bytes from their first bytes, so that the
// bytes can be stored under a file name the slide loaders recognise.

#include <optional>
#include <string>
#include <string_view>

namespace lanternfly {

// "jpg", "png", "heic", "gif", "tiff", "bmp" or "webp"; none for fewer than
// 12 bytes or a start no rule recognises. Pure; any thread.
std::optional<std::string> sniffImageExtension(std::string_view bytes);

} // namespace lanternfly
