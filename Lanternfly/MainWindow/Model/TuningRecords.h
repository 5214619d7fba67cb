#pragma once
// Value comparison and sanity of the tuning records, field by field through
// each record's field table: two records are the same when every flag is
// equal and every number is equal or both are NaN (plain == never settles on
// a NaN, so a watcher would see a change on every look); a record is usable
// only when every number is finite.
//
// Pure functions; any thread.

#include <cmath>

namespace lanternfly::mainwindow {

template <class Record> bool sameRecord(const Record& a, const Record& b) {
  for (const auto& field : Record::fields) {
    if (field.number) {
      const float x = a.*field.number;
      const float y = b.*field.number;
      if (!(x == y || (std::isnan(x) && std::isnan(y)))) {
        return false;
      }
    } else if (field.flag && a.*field.flag != b.*field.flag) {
      return false;
    }
  }
  return true;
}

template <class Record> bool isFiniteRecord(const Record& record) {
  for (const auto& field : Record::fields) {
    if (field.number && !std::isfinite(record.*field.number)) {
      return false;
    }
  }
  return true;
}

} // namespace lanternfly::mainwindow
