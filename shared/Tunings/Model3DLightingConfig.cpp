/*
 * Both lookups share one key and the factory record as fallback; the form without a store fetches
 * the shared settings anew.
 */
#include "shared/Tunings/Model3DLightingConfig.h"

#include "shared/Tunings/PersistedTuningStore.h"

namespace lanternfly {

Model3DLightingConfig Model3DLightingConfig::savedOrDefaults() { return savedOrDefaults(platform::Settings::shared()); }

Model3DLightingConfig Model3DLightingConfig::savedOrDefaults(platform::Settings& settings) {
  return PersistedTuningStore::load(userDefaultsKey, defaults, settings);
}

} // namespace lanternfly
