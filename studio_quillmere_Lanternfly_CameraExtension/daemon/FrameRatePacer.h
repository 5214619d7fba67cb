#pragma once
// Fits the camera's frames to the rate a reader asked for. The daemon's
// frames come at about 30 a second (the pattern, or the application's as they
// arrive); a reader that asked for fewer gets every frame that falls due at
// its rate and no other, and a reader whose frames stop coming (a silent or
// slow application) gets the last frame again once a whole period of its rate
// has gone by, so it sees its rate either way. Due times advance by whole
// periods, so the rate holds on average however the frames jitter.
//
// A value on the daemon's loop thread; times are the host clock in ns.

#include <cstdint>
#include <optional>

namespace lanternfly {

class FrameRatePacer final {
public:
  // `periodNs` 0: the reader takes frames as they come (no pacing, no repeats).
  // `sourcePeriodNs`: how often frames come; a reader asking at least that
  // rate is never given fewer than come.
  FrameRatePacer(int64_t periodNs, int64_t sourcePeriodNs);

  int64_t periodNs() const { return periodNs_; }
  // A new frame at `nowNs`: whether it goes to the reader.
  bool takeNew(int64_t nowNs);
  // Whether the last frame is due again at `nowNs` (none new came for a period).
  bool repeatDue(int64_t nowNs) const;
  // The last frame went again at `nowNs`.
  void repeated(int64_t nowNs) { advance(nowNs); }

private:
  void advance(int64_t nowNs);

  const int64_t periodNs_;
  const bool drops_; // slower than the frames come
  const int64_t earlyAllowanceNs_;
  std::optional<int64_t> nextDueNs_;
};

} // namespace lanternfly
