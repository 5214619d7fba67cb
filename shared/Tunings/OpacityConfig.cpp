/*
 * Both lookups share one key and one fallback; the form without a store fetches the shared
 * settings on each call.
 */
#include "shared/Tunings/OpacityConfig.h"

#include "shared/Tunings/PersistedTuningStore.h"

namespace lanternfly {

OpacityConfig OpacityConfig::savedOrDefaults() { return savedOrDefaults(platform::Settings::shared()); }

OpacityConfig OpacityConfig::savedOrDefaults(platform::Settings& settings) {
  return PersistedTuningStore::load(userDefaultsKey, defaults, settings);
}

} // namespace lanternfly
