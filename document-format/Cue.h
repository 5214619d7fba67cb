#pragma once
// A layer's time window, in milliseconds: absolute start and end, or an
// offset start with an optional end. Carried from reading to writing
// unchanged; nothing here interprets it.
//
// Plain value; any thread.

#include <cstdint>
#include <optional>
#include <variant>

namespace zeph {

struct AbsoluteCue {
  int64_t startMS = 0;
  int64_t endMS = 0;
  bool operator==(const AbsoluteCue&) const = default;
};

struct OffsetCue {
  int64_t startOffsetMS = 0;
  std::optional<int64_t> endOffsetMS; // written as null when absent
  bool operator==(const OffsetCue&) const = default;
};

struct Cue {
  using Absolute = AbsoluteCue;
  using Offset = OffsetCue;

  std::variant<Absolute, Offset> value;
  bool operator==(const Cue&) const = default;

  static Cue absolute(int64_t startMS, int64_t endMS) { return {Absolute{startMS, endMS}}; }
  static Cue offset(int64_t startOffsetMS, std::optional<int64_t> endOffsetMS = std::nullopt) {
    return {Offset{startOffsetMS, endOffsetMS}};
  }
};

} // namespace zeph
