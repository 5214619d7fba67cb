#pragma once
// How deeply JSON text nests, and about how many values it holds, found
// without parsing it, so that a hostile file is refused before any recursive
// code (conversion, writing, destruction) walks it, or a small file of many
// tiny values takes seconds and hundreds of megabytes to build.
//
// Thread-safe (pure functions).

#include <cstddef>
#include <string_view>

namespace lanternfly::platform::JsonNesting {

// Deepest nesting of arrays and objects that our readers accept and our
// writers produce.
inline constexpr int maxDepth = 512;

// False when arrays and objects in `text` nest deeper than `limit` (a
// top-level "[]" is depth 1). Brackets inside strings do not count. One pass
// over the bytes; text that is not JSON may pass (the parser refuses it).
bool within(std::string_view text, int limit = maxDepth);

// False when `text` holds more than `limit` values: counted as the
// separators and openings outside strings (",", ":", "[", "{"), which is at
// least the values less one. One pass over the bytes.
bool valuesWithin(std::string_view text, size_t limit);

} // namespace lanternfly::platform::JsonNesting
