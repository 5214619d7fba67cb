/*
 * Ties the opacity holder to one settings store, used for both reloading and saving.
 */
#include "shared/Tunings/OpacityTuning.h"

#include "shared/Tunings/PersistedTuningStore.h"

namespace lanternfly {

OpacityTuning::OpacityTuning(const OpacityConfig& record) : OpacityTuning(record, platform::Settings::shared()) {}

OpacityTuning::OpacityTuning(const OpacityConfig& record, platform::Settings& settings)
    : settings_(settings), state_(record, OpacityConfig::fields) {}

// Both members are required, so one bad stored member brings back the factory pair, 1.0 and 0.85.
void OpacityTuning::reset() { state_.assign(OpacityConfig::savedOrDefaults(settings_)); }

void OpacityTuning::saveAsDefault() { PersistedTuningStore::save(snapshot(), userDefaultsKey, settings_); }

} // namespace lanternfly
