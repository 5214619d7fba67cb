#pragma once
// Shared, immutable file contents: a package's bytes are read once and its
// entries, layers and textures point into them.

#include <cstdint>
#include <memory>
#include <vector>

namespace lanternfly::platform {

using UsdBytes = std::shared_ptr<const std::vector<uint8_t>>;

} // namespace lanternfly::platform
