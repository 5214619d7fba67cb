#pragma once
// One field of a tuning record as its JSON coding sees it: the member name
// (always the field's name), where the field lives in the record, and how a
// bad member is treated when the record is read back.

#include <string_view>

namespace lanternfly {

// What reading a record does with a member that is missing, JSON null, of the
// wrong JSON type, or a number that does not fit a 32-bit float:
enum class MemberRule {
  Required, // any of these fails the whole record
  Optional, // missing or null keeps the field's default; a wrong type fails the record
  Lenient,  // any of these keeps the field's default
};

template <class Record> struct TuningField {
  std::string_view name;
  float Record::*number = nullptr; // exactly one of number and flag is set
  bool Record::*flag = nullptr;
  MemberRule rule = MemberRule::Required;

  static constexpr TuningField real(std::string_view name, float Record::*m, MemberRule rule) {
    return {name, m, nullptr, rule};
  }
  static constexpr TuningField boolean(std::string_view name, bool Record::*m, MemberRule rule) {
    return {name, nullptr, m, rule};
  }
};

} // namespace lanternfly
