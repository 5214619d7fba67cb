#pragma once
// What every tuning holder does with its record; a holder derives from
// TuningHolder<Record> and adds one named getter and setter per field.
//
// Reading a field registers an access (for trackObservations()); setting a
// different value sends a will-change and a did-change notification for that
// field; setting an equal value sends none (NaN always differs). No clamping.
//
// Main thread only (not locked). Reads and writes its record in the
// application's settings store, or in the store given to the constructor.

#include <span>
#include <string_view>
#include <utility>

#include "platform/settings/Settings.h"
#include "shared/Tunings/PersistedTuningStore.h"
#include "shared/Tunings/TuningHolderState.h"

namespace lanternfly {

template <class Record> class TuningHolder {
public:
  static constexpr std::string_view userDefaultsKey = Record::userDefaultsKey;

  // Fields copied from `record`; no notification.
  explicit TuningHolder(const Record& record) : TuningHolder(record, platform::Settings::shared()) {}
  TuningHolder(const Record& record, platform::Settings& settings) : TuningHolder(record, settings, Record::fields) {}
  TuningHolder(const TuningHolder&) = delete;
  TuningHolder& operator=(const TuningHolder&) = delete;

  // The fields as a record (every read registered).
  Record snapshot() const {
    Record record = state_.snapshot();
    if (derive_) derive_(record);
    return record;
  }
  // Reloads the fields from the stored record (or the defaults when none can
  // be read back); only fields that change notify, in field order. Writes
  // nothing.
  void reset() { state_.assign(Record::savedOrDefaults(settings_)); }
  // Stores snapshot() under userDefaultsKey; a record with a NaN or infinite
  // field is not stored and the earlier one stays.
  void saveAsDefault() { PersistedTuningStore::save(snapshot(), userDefaultsKey, settings_); }

  // Every will-change and did-change of every field.
  [[nodiscard]] platform::Subscription observe(platform::ObservationRegistrar::Callback callback) const {
    return state_.registrar().observe(std::move(callback));
  }

protected:
  // Fills in the fields a holder derives rather than holds.
  using Derive = void (*)(Record&);

  // For a holder that keeps only the `held` fields and derives the others
  // with `derive` whenever it reports a record.
  TuningHolder(const Record& record, platform::Settings& settings, std::span<const TuningField<Record>> held,
               Derive derive = nullptr)
      : state_(record, held), settings_(settings), derive_(derive) {}
  ~TuningHolder() = default;

  TuningHolderState<Record> state_;

private:
  platform::Settings& settings_;
  const Derive derive_;
};

} // namespace lanternfly
