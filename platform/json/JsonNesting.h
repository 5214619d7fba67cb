#pragma once
// How deeply JSON text nests, found without parsing it, so that a hostile file
// is refused before any recursive code (conversion, writing, destruction)
// walks it.
//
// Thread-safe (pure functions).

#include <string_view>

namespace lanternfly::platform::JsonNesting {

// Deepest nesting of arrays and objects that our readers accept and our
// writers produce.
inline constexpr int maxDepth = 512;

// False when arrays and objects in `text` nest deeper than `limit` (a
// top-level "[]" is depth 1). Brackets inside strings do not count. One pass
// over the bytes; text that is not JSON may pass (the parser refuses it).
bool within(std::string_view text, int limit = maxDepth);

} // namespace lanternfly::platform::JsonNesting
