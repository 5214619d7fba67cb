#include "shared/Tunings/TuningCoding.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace lanternfly::TuningCoding {
namespace {

enum class Read { Ok, Absent, Bad };

Read readFloat(const nlohmann::json& j, float& out) {
  if (!j.is_number()) {
    return Read::Bad;
  }
  // Numbers from 2^128 - 2^103 up round to infinity as a 32-bit float: they
  // do not fit. Everything below rounds to a finite float (the largest float
  // itself is written as 3.4028235e+38, slightly above its exact value).
  static const double limit = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  const double d = j.get<double>();
  if (!(std::fabs(d) < limit)) {
    return Read::Bad;
  }
  out = static_cast<float>(d);
  return Read::Ok;
}

Read readMember(const nlohmann::json& object, const MemberSlot& slot) {
  const auto it = object.find(slot.name);
  if (it == object.end() || it->is_null()) {
    return Read::Absent;
  }
  if (slot.number) {
    return readFloat(*it, *slot.number);
  }
  if (!it->is_boolean()) {
    return Read::Bad;
  }
  *slot.flag = it->get<bool>();
  return Read::Ok;
}

} // namespace

bool decodeMembers(std::string_view text, std::span<const MemberSlot> slots) {
  const auto root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) {
    return false;
  }
  for (const auto& slot : slots) {
    const Read r = readMember(root, slot);
    const bool fails = slot.rule == MemberRule::Required ? r != Read::Ok
                       : slot.rule == MemberRule::Optional ? r == Read::Bad
                                                           : false;
    if (fails) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> encodeMembers(std::span<const MemberSlot> slots) {
  std::string out = "{";
  for (const auto& slot : slots) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += slot.name; // field names are plain identifiers: nothing to escape
    out += "\":";
    if (slot.flag) {
      out += *slot.flag ? "true" : "false";
      continue;
    }
    if (!std::isfinite(*slot.number)) {
      return std::nullopt;
    }
    if (*slot.number == 0.0f && std::signbit(*slot.number)) {
      out += "-0.0"; // "-0" would read back as the integer 0
      continue;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *slot.number);
    out.append(buffer, result.ptr);
  }
  out += '}';
  return out;
}

} // namespace lanternfly::TuningCoding
