#pragma once
// User-perceived characters (extended grapheme clusters) of UTF-8 text, by
// ICU's rules: a letter with its combining marks, an emoji with its modifiers
// and joiners, a flag's two regional indicators each count as one.
//
// Pure functions; any thread.

#include <cstddef>
#include <string_view>

namespace lanternfly::platform {

// The byte offset at which the last user-perceived character of `utf8`
// begins; 0 for empty text. Invalid UTF-8 counts byte by byte.
size_t lastGraphemeClusterStart(std::string_view utf8);

} // namespace lanternfly::platform
