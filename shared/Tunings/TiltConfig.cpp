/*
 * Loads the stored tilt record.
 */
#include "shared/Tunings/TiltConfig.h"

#include "shared/Tunings/PersistedTuningStore.h"

namespace lanternfly {

TiltConfig TiltConfig::savedOrDefaults() { return savedOrDefaults(platform::Settings::shared()); }

TiltConfig TiltConfig::savedOrDefaults(platform::Settings& settings) {
  // Every field is Required, so stored text lacking only accelClamp decodes to nothing, and the
  // other four values are dropped too.
  return PersistedTuningStore::load(userDefaultsKey, defaults, settings);
}

} // namespace lanternfly
