/*
 * Loads the stored tracking record.
 */
#include "shared/Tunings/TrackingConfig.h"

#include "shared/Tunings/PersistedTuningStore.h"

namespace lanternfly {

TrackingConfig TrackingConfig::savedOrDefaults() { return savedOrDefaults(platform::Settings::shared()); }

TrackingConfig TrackingConfig::savedOrDefaults(platform::Settings& settings) {
  // A null springDamping keeps 56.57 beside the other stored values, whereas a string there fails
  // the record.
  return PersistedTuningStore::load(userDefaultsKey, defaults, settings);
}

} // namespace lanternfly
