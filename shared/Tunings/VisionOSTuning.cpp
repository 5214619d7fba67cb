/*
 * Loads the glass record through PersistedTuningStore; without an argument it reads the process's
 * shared Settings, otherwise the given one.
 */
#include "shared/Tunings/VisionOSTuning.h"

#include "shared/Tunings/PersistedTuningStore.h"

namespace lanternfly {

VisionOSTuning VisionOSTuning::savedOrDefaults() { return savedOrDefaults(platform::Settings::shared()); }

VisionOSTuning VisionOSTuning::savedOrDefaults(platform::Settings& settings) {
  return PersistedTuningStore::load(userDefaultsKey, defaults, settings);
}

} // namespace lanternfly
