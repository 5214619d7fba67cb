#pragma once
// What one model load may hold, shared by the readers and the composer, and
// the flag that abandons a load in progress.
//
// The counts are far above real models (a detailed asset has hundreds to a
// few thousand prims and properties; the sample models hold at most 50 prims
// and 225 properties) and low enough that a hostile file reaches them within
// about a second: what a spec costs is mostly the memory it fills, near a
// kilobyte for a prim or a property with its composed copy. The flag is set
// from any thread; the readers and the composer poll it and stop with a
// UsdError.

#include <atomic>
#include <cstddef>
#include <string>

#include "platform/usd/UsdError.h"

namespace lanternfly::platform {

struct UsdLoadBounds {
  // Prim specs (prims and variants) in one layer, and prims on the stage.
  static constexpr size_t kMaxPrims = size_t{1} << 16;
  // Property specs in one layer, and properties on the stage.
  static constexpr size_t kMaxProperties = size_t{1} << 17;
};

// A load to be abandoned; null means it runs to its end.
using UsdAbandonFlag = const std::atomic<bool>*;

inline void throwIfAbandoned(UsdAbandonFlag abandon, const std::string& file) {
  if (abandon && abandon->load(std::memory_order_relaxed)) {
    throw UsdError(file, "", "loading was abandoned");
  }
}

} // namespace lanternfly::platform
