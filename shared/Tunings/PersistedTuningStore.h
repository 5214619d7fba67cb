#pragma once
// Saving and loading tuning records in the settings store. Each record is one
// data value under its key ("lanternfly.defaults.<name>") whose bytes are the
// record's compact JSON text (TuningCoding), with nothing around it.
//
// Stateless and safe from any thread (the settings store is thread-safe).
// Neither operation ever fails towards its caller, throws or logs:
//   - save() of a record that cannot be encoded (a NaN or infinite float)
//     stores nothing and leaves the value stored earlier in place;
//   - load() returns `fallback` when nothing is stored, when what is stored is
//     not a data value, or when the record cannot be read back under its
//     decoding rules; it never writes, so a bad stored value stays as it is.
//
// Both take the settings store to use; the application passes none and gets
// Settings::shared(), tests pass their own.

#include <string>
#include <string_view>

#include "platform/settings/Settings.h"
#include "shared/Tunings/TuningCoding.h"

namespace lanternfly::PersistedTuningStore {

template <class Record>
void save(const Record& record, std::string_view key, platform::Settings& settings = platform::Settings::shared()) {
  const auto text = TuningCoding::encode(record);
  if (!text) {
    return;
  }
  settings.set(key, platform::SettingsValue::Data(text->begin(), text->end()));
}

template <class Record>
Record load(std::string_view key, const Record& fallback, platform::Settings& settings = platform::Settings::shared()) {
  const auto data = settings.data(key);
  if (!data) {
    return fallback;
  }
  const auto record = TuningCoding::decode<Record>(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  return record ? *record : fallback;
}

} // namespace lanternfly::PersistedTuningStore
