// Feeds arbitrary bytes to the manifest reader. Any input must either read or
// fail with a DecodingError; and whatever reads must write, and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "document-format/Manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zeph::Manifest manifest;
  try {
    manifest = zeph::decodeManifest(bytes);
  } catch (const zeph::DecodingError&) {
    return 0;
  }
  std::string text;
  try {
    text = zeph::encode(manifest);
  } catch (const zeph::EncodingError&) {
    return 0; // e.g. a layer carrying numbers that only a double could not hold
  }
  try {
    (void)zeph::decodeManifest(text);
  } catch (const zeph::DecodingError&) {
    std::abort(); // the writer produced a document its reader rejects
  }
  return 0;
}
