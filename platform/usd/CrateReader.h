#pragma once
// Reads a USDC ("crate") binary layer into a UsdLayer: the bootstrap, the
// table of contents, the six structural sections (tokens, strings, fields,
// field sets, paths, specs) and the values a scene needs (numbers, vectors,
// matrices, quaternions, texts, arrays plain and compressed, dictionaries,
// list ops, references, payloads, variant selections, time samples).
//
// The file comes from the user: every offset and count is checked against
// the bytes that hold it, LZ4 output is capped by the size the reader needs
// (a run of equal values legitimately expands a thousandfold) and by a
// budget for the whole file, path and value nesting and the number of prims
// and properties (UsdLoadBounds) are bounded, and a
// refusal is a UsdError naming the file, the section and the offset.
// Versions 0.4.0 to 0.10.x are read; newer ones are refused by version.
//
// Stateless; safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/usd/UsdLayer.h"
#include "platform/usd/UsdLoadBounds.h"

namespace lanternfly::platform {

namespace CrateReader {

// Most bytes all decompression and unpacked values of one file may take
// (also at most 256 times the file's size).
inline constexpr uint64_t kMaxDecompressedBytes = uint64_t{1} << 30;

bool looksLikeCrate(std::span<const uint8_t> bytes);

// Stops when `abandon` is set. Throws UsdError.
std::unique_ptr<UsdLayer> read(std::span<const uint8_t> bytes, const std::string& identifier,
                               UsdAbandonFlag abandon = nullptr);

} // namespace CrateReader

} // namespace lanternfly::platform
