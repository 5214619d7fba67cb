#pragma once
// The root of a ZEPH document, its one writer and its one reader.
//
// encode() writes pretty, sorted-key JSON with unescaped slashes and dates in
// whole UTC seconds. It refuses (EncodingError) a manifest that its reader
// would reject — a placement with neither anchor nor position, a layer whose
// content does not match its type, a non-finite number, text that is not
// UTF-8, nesting beyond the reader's depth limit, a start time at the clock's
// far ends — so one bad layer can never make a saved document unreadable.
//
// decodeManifest() skips, without a trace, layers whose "type" names no layer
// type and layer objects with an "id" but no "type"; every other fault fails
// the whole document with a DecodingError whose coding path starts at the
// faulty layer object (not at "layers").
//
// Stateless; any thread, concurrently.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "document-format/CodingError.h"
#include "document-format/Layer.h"
#include "document-format/coding/ISO8601.h"

namespace zeph {

// UTC to the microsecond; years 0001-9999 all read and write.
using Date = coding::DateTime;

struct Manifest {
  std::string zephVersion; // any text; not interpreted
  std::string contentID;
  Date authoringStartedAt;
  std::vector<Layer> layers; // document order
};

// The document as UTF-8 JSON text. Throws EncodingError; nothing partial.
std::string encode(const Manifest& manifest);

// Throws DecodingError for the first fatal fault; no partial manifest.
Manifest decodeManifest(std::string_view bytes);

} // namespace zeph
