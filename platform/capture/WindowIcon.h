#pragma once
// A window's own icon as its client publishes it in _NET_WM_ICON: a list of
// icons, each its width, its height and width x height ARGB words, row by
// row. The data comes from another program: every size and length is
// checked, and a malformed list yields no icon.
//
// Thread-safe: pure functions.

#include <cstdint>
#include <span>

#include "platform/ImageRef.h"

namespace lanternfly::platform::WindowIcon {

// Icons larger than this on a side are passed over.
inline constexpr uint32_t maxSide = 256;

// Of the well-formed icons in `words`, the smallest at least `size` pixels
// on its shorter side, else the largest; as straight-alpha BGRA. Null when
// there is none.
ImageRef pick(std::span<const uint32_t> words, int size);

} // namespace lanternfly::platform::WindowIcon
