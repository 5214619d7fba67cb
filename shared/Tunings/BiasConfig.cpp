/*
 * Both lookups share one key and one fallback; the form without a store fetches the shared
 * settings on each call.
 */
#include "shared/Tunings/BiasConfig.h"

#include "shared/Tunings/PersistedTuningStore.h"

namespace lanternfly {

BiasConfig BiasConfig::savedOrDefaults() { return savedOrDefaults(platform::Settings::shared()); }

BiasConfig BiasConfig::savedOrDefaults(platform::Settings& settings) {
  return PersistedTuningStore::load(userDefaultsKey, defaults, settings);
}

} // namespace lanternfly
