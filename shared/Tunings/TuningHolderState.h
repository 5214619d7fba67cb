#pragma once
// The state every tuning holder shares: the current field values, kept as a
// record, and the holder's observation registrar. A holder's named getters and
// setters call get() and set() with the record's member.
//
// Field access follows one rule for every holder:
//   - get() registers an access of the field (so trackObservations() around
//     the read hears of later changes) and returns the value;
//   - set() compares with `==` (a NaN always differs): an equal value is
//     stored silently; a different one is stored between a will-change and a
//     did-change notification for that field.
//
// Not locked: a holder lives on the application's main thread.

#include <span>
#include <string_view>

#include "platform/observation/ObservationRegistrar.h"
#include "shared/Tunings/TuningField.h"

namespace lanternfly {

template <class Record> class TuningHolderState final {
public:
  // `held` lists the fields the holder keeps (every field of the record, but
  // for a holder that derives one).
  TuningHolderState(const Record& initial, std::span<const TuningField<Record>> held)
      : values_(initial), held_(held) {}
  TuningHolderState(const TuningHolderState&) = delete;
  TuningHolderState& operator=(const TuningHolderState&) = delete;

  template <class T> T get(T Record::*member) const {
    registrar_.access(nameOf(member));
    return values_.*member;
  }

  template <class T> void set(T Record::*member, T value) {
    T& slot = values_.*member;
    if (value == slot) {
      slot = value;
      return;
    }
    const std::string_view name = nameOf(member);
    registrar_.willChange(name);
    slot = value;
    registrar_.didChange(name);
  }

  // Every held field, each read registered, as a record (fields that are not
  // held keep whatever `initial` gave them).
  Record snapshot() const {
    for (const auto& f : held_) {
      registrar_.access(f.name);
    }
    return values_;
  }

  // Sets every held field from `record` in field order, by the rule of set().
  void assign(const Record& record) {
    for (const auto& f : held_) {
      if (f.number) {
        set(f.number, record.*f.number);
      } else {
        set(f.flag, record.*f.flag);
      }
    }
  }

  const platform::ObservationRegistrar& registrar() const { return registrar_; }

private:
  template <class T> std::string_view nameOf(T Record::*member) const {
    for (const auto& f : held_) {
      if constexpr (std::is_same_v<T, float>) {
        if (f.number == member) return f.name;
      } else {
        if (f.flag == member) return f.name;
      }
    }
    return {};
  }

  Record values_;
  const std::span<const TuningField<Record>> held_;
  platform::ObservationRegistrar registrar_;
};

} // namespace lanternfly
