#pragma once
// JSON coding of tuning records. A record type `R` describes itself with
// `static const std::array<TuningField<R>, N> fields` and `static const R
// defaults`.
//
// Writing: one compact JSON object, members in field order, every member
// always written; a float is written in its shortest form that reads back as
// the same 32-bit value. A record holding a NaN or infinite float cannot be
// written (JSON has no such numbers).
// Reading: starts from `defaults`; each member is read as its field's type
// (a float from any JSON number that fits a 32-bit float, a boolean only from
// true or false) and a bad member is handled by its field's MemberRule;
// members that name no field are ignored; text that is not a JSON object fails.
//
// Pure functions, safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/Tunings/TuningField.h"

namespace lanternfly::TuningCoding {

// The type-erased form the templates below use.
struct MemberSlot {
  std::string_view name;
  MemberRule rule;
  float* number;
  bool* flag;
};
// Reads `text` into the slots (which hold the defaults on entry); false when
// the record as a whole fails.
bool decodeMembers(std::string_view text, std::span<const MemberSlot> slots);
// Nothing when a float is not finite.
std::optional<std::string> encodeMembers(std::span<const MemberSlot> slots);

template <class Record> std::vector<MemberSlot> slotsOf(Record& record) {
  std::vector<MemberSlot> slots;
  slots.reserve(Record::fields.size());
  for (const auto& f : Record::fields) {
    slots.push_back({f.name, f.rule, f.number ? &(record.*f.number) : nullptr, f.flag ? &(record.*f.flag) : nullptr});
  }
  return slots;
}

template <class Record> std::optional<std::string> encode(Record record) { return encodeMembers(slotsOf(record)); }

template <class Record> std::optional<Record> decode(std::string_view text) {
  Record record = Record::defaults;
  if (!decodeMembers(text, slotsOf(record))) {
    return std::nullopt;
  }
  return record;
}

} // namespace lanternfly::TuningCoding
