/*
 * Loads the stored compositing record from a settings store.
 */
#include "shared/Tunings/SpatialCompositingConfig.h"

#include "shared/Tunings/PersistedTuningStore.h"

namespace lanternfly {

SpatialCompositingConfig SpatialCompositingConfig::savedOrDefaults() { return savedOrDefaults(platform::Settings::shared()); }

SpatialCompositingConfig SpatialCompositingConfig::savedOrDefaults(platform::Settings& settings) {
  // All seven members are Lenient, so only text that is not a JSON object can fail decoding.
  return PersistedTuningStore::load(userDefaultsKey, defaults, settings);
}

} // namespace lanternfly
