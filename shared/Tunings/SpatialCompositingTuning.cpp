/*
 * Builds the compositing holder around a settings store, reloads it from there and saves it back.
 */
#include "shared/Tunings/SpatialCompositingTuning.h"

#include "shared/Tunings/PersistedTuningStore.h"

namespace lanternfly {

SpatialCompositingTuning::SpatialCompositingTuning(const SpatialCompositingConfig& record) : SpatialCompositingTuning(record, platform::Settings::shared()) {}

SpatialCompositingTuning::SpatialCompositingTuning(const SpatialCompositingConfig& record, platform::Settings& settings)
    : settings_(settings), state_(record, SpatialCompositingConfig::fields) {}

// The stored record is loaded completely before the first field is assigned, so the notifications
// come after the read.
void SpatialCompositingTuning::reset() { state_.assign(SpatialCompositingConfig::savedOrDefaults(settings_)); }

void SpatialCompositingTuning::saveAsDefault() { PersistedTuningStore::save(snapshot(), userDefaultsKey, settings_); }

} // namespace lanternfly
