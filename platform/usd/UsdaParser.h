#pragma once
// Reads a USDA (text) layer into a UsdLayer. The text comes from the user:
// nesting of prims, values and dictionaries and the number of prims and
// properties (UsdLoadBounds) are bounded, and every refusal is
// a UsdError naming the file and the line:column where reading stopped.
//
// Stateless; safe to call from any thread.

#include <memory>
#include <string>
#include <string_view>

#include "platform/usd/UsdAssetResolver.h"
#include "platform/usd/UsdLayer.h"
#include "platform/usd/UsdLoadBounds.h"

namespace lanternfly::platform {

namespace UsdaParser {

// Deepest nesting of prims, variant blocks, tuples, lists and dictionaries
// accepted; real files stay far below it.
inline constexpr int kMaxNesting = 128;

// True when the text starts with the "#usda" header.
bool looksLikeUsda(std::string_view text);

// Parses the whole layer; stops when `abandon` is set. Throws UsdError.
std::unique_ptr<UsdLayer> parse(std::string_view text, const std::string& identifier,
                                UsdAbandonFlag abandon = nullptr);
// The same, reading the text from `source` only as far as parsing gets: a
// layer refused at an error is not read past it.
std::unique_ptr<UsdLayer> parse(UsdTextSource& source, const std::string& identifier,
                                UsdAbandonFlag abandon = nullptr);

} // namespace UsdaParser

} // namespace lanternfly::platform
