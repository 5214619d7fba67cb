/*
 * Builds the glass look holder around every field but quadPad.
 */
#include "shared/Tunings/DevTuning.h"

#include <array>

namespace lanternfly {

std::span<const TuningField<VisionOSTuning>> DevTuning::heldFields() {
  static const auto held = [] {
    // The size must match the field count without quadPad: one more field would be written past
    // the end. Being static, the array outlives the returned span.
    std::array<TuningField<VisionOSTuning>, 9> out{};
    size_t i = 0;
    for (const auto& f : VisionOSTuning::fields) {
      if (f.number != &VisionOSTuning::quadPad) out[i++] = f;
    }
    return out;
  }();
  return held;
}

DevTuning::DevTuning(const VisionOSTuning& record) : DevTuning(record, platform::Settings::shared()) {}

DevTuning::DevTuning(const VisionOSTuning& record, platform::Settings& settings)
    : TuningHolder(record, settings, heldFields(), deriveQuadPad) {}

} // namespace lanternfly
