/*
 * Constructs, reloads and saves the tilt holder.
 */
#include "shared/Tunings/TiltTuning.h"

#include "shared/Tunings/PersistedTuningStore.h"

namespace lanternfly {

TiltTuning::TiltTuning(const TiltConfig& record) : TiltTuning(record, platform::Settings::shared()) {}

TiltTuning::TiltTuning(const TiltConfig& record, platform::Settings& settings)
    : settings_(settings), state_(record, TiltConfig::fields) {}

// One unusable stored member makes the loaded record equal the defaults, so a reset can then
// change all five fields.
void TiltTuning::reset() { state_.assign(TiltConfig::savedOrDefaults(settings_)); }

void TiltTuning::saveAsDefault() { PersistedTuningStore::save(snapshot(), userDefaultsKey, settings_); }

} // namespace lanternfly
