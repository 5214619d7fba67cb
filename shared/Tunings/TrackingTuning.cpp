/*
 * Constructs, reloads and saves the tracking holder.
 */
#include "shared/Tunings/TrackingTuning.h"

#include "shared/Tunings/PersistedTuningStore.h"

namespace lanternfly {

TrackingTuning::TrackingTuning(const TrackingConfig& record) : TrackingTuning(record, platform::Settings::shared()) {}

TrackingTuning::TrackingTuning(const TrackingConfig& record, platform::Settings& settings)
    : settings_(settings), state_(record, TrackingConfig::fields) {}

// Fields are assigned one by one in table order: when pinchEnterRatio reports its change,
// pinchExitRatio still has its old value.
void TrackingTuning::reset() { state_.assign(TrackingConfig::savedOrDefaults(settings_)); }

void TrackingTuning::saveAsDefault() { PersistedTuningStore::save(snapshot(), userDefaultsKey, settings_); }

} // namespace lanternfly
