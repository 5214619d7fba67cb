#pragma once
// Reads the layout of a HEIF file without decoding anything: the size every
// image item declares ('ispe'), and the canvas of every grid and overlay
// item, which libheif allocates whole and which may differ from the sizes
// its 'ispe' declares. Internal to platform/image. Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace lanternfly::platform::imagedecoding {

struct HeifLayout {
  // The largest picture any item of the file declares or composes.
  int64_t largestPixels = 0;
  int64_t largestSide = 0;
};

// The layout, or nullopt with the reason when the boxes that describe the
// items are damaged (an item's data lying outside the file, a box running
// past its parent).
std::optional<HeifLayout> readHeifLayout(const std::string& bytes, std::string& error);

} // namespace lanternfly::platform::imagedecoding
