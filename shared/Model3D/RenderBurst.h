#pragma once
// Whether a 3D layer's images come in a burst (a model turning, or moved
// frame after frame) and when one is over. What a burst needed (images kept
// in rotation, work spaces sized for its widest turn, memory it freed on the
// way) can go then; a still model's pace (a new image when the room's light
// changes, a tenth of a second apart at the most) would keep it for good.
//
// Thread contract: one thread at a time.

#include <cstdint>
#include <optional>

namespace lanternfly {

class RenderBurst final {
public:
  // Images closer together than this are quick; quickRun quick ones in a
  // row make a burst, which is over settleNs after its last quick image.
  static constexpr int64_t quickNs = 80'000'000;
  static constexpr int quickRun = 15;
  static constexpr int64_t settleNs = 2'000'000'000;

  // Notes an image at `nowNs`; true when it is part of a burst.
  bool note(int64_t nowNs);
  // True once per burst, at the first call settleNs or more after its last
  // quick image.
  bool over(int64_t nowNs);

private:
  std::optional<int64_t> last_;
  int quick_ = 0;
  std::optional<int64_t> burstLast_; // the last image of a burst not yet over
};

} // namespace lanternfly
