/*
 * Ties the bias holder to one settings store, used for both reloading and saving.
 */
#include "shared/Tunings/BiasTuning.h"

#include "shared/Tunings/PersistedTuningStore.h"

namespace lanternfly {

BiasTuning::BiasTuning(const BiasConfig& record) : BiasTuning(record, platform::Settings::shared()) {}

BiasTuning::BiasTuning(const BiasConfig& record, platform::Settings& settings)
    : settings_(settings), state_(record, BiasConfig::fields) {}

// Returns to the last saved record, not to the factory one, unless none reads back.
void BiasTuning::reset() { state_.assign(BiasConfig::savedOrDefaults(settings_)); }

void BiasTuning::saveAsDefault() { PersistedTuningStore::save(snapshot(), userDefaultsKey, settings_); }

} // namespace lanternfly
