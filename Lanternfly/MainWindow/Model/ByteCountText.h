#pragma once
// A file size as people read it: decimal units (1 KB = 1,000 bytes), the
// largest unit that keeps the number at 1 or more, whole kilobytes, one
// decimal of megabytes, two of larger units, trailing zeros dropped, and
// zero spelled out ("Zero KB").

#include <cstdint>
#include <string>

namespace lanternfly {

// 300,000,000 -> "300 MB"; 262,144,001 -> "262.1 MB"; 0 -> "Zero KB";
// 1 -> "1 byte"; 999,999 -> "1 MB". Negative sizes read as their magnitude
// with a minus sign. Pure; any thread.
std::string fileByteCountText(int64_t bytes);

} // namespace lanternfly
