/*
 * Ties the lighting holder to one settings store, used for both reloading and saving.
 */
#include "shared/Tunings/Model3DLightingTuning.h"

#include "shared/Tunings/PersistedTuningStore.h"

namespace lanternfly {

Model3DLightingTuning::Model3DLightingTuning(const Model3DLightingConfig& record) : Model3DLightingTuning(record, platform::Settings::shared()) {}

Model3DLightingTuning::Model3DLightingTuning(const Model3DLightingConfig& record, platform::Settings& settings)
    : settings_(settings), state_(record, Model3DLightingConfig::fields) {}

// Members are read back leniently, so the result can mix saved values with factory ones where a
// stored member is missing or mistyped.
void Model3DLightingTuning::reset() { state_.assign(Model3DLightingConfig::savedOrDefaults(settings_)); }

void Model3DLightingTuning::saveAsDefault() { PersistedTuningStore::save(snapshot(), userDefaultsKey, settings_); }

} // namespace lanternfly
