#pragma once
// Constants of the ZEPH layered-content document format. The format's types
// live in namespace zeph; see Manifest.h for the document's writer and reader.

#include <string_view>

namespace zeph {

// Format version that the writer puts into a manifest's "zeph_version".
inline constexpr std::string_view protocolVersion = "1.2";
// Media type of a ZEPH document.
inline constexpr std::string_view mimeType = "application/vnd.zeph+json";

} // namespace zeph
