#pragma once
// Random (version 4) UUIDs in their standard 36-character text form.
//
// Thread-safe.

#include <string>

namespace lanternfly::Uuid {

// Upper-case hexadecimal digits in groups of 8, 4, 4, 4 and 12, joined by
// hyphens, from the kernel's random source.
std::string make();

} // namespace lanternfly::Uuid
