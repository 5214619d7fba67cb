#pragma once
// How old relayed sink frames are when the daemon sends them on: collected in
// windows of 60 frames, one log line a window, five lines for the life of the
// process and then silence.
//
// Used on the daemon's loop thread only.

#include <cstdint>
#include <limits>

namespace lanternfly {

class SinkLatencyStatistics final {
public:
  static constexpr long latencyLogIntervalFrames = 60;
  static constexpr long latencyLogLimit = 5;

  // One forwarded frame with presentation time `ptsNs` sent at `nowNs` (both
  // host clock). A frame without a valid presentation time (none, or a
  // negative one) is not counted.
  void record(int64_t ptsNs, int64_t nowNs);

  long logsEmitted() const { return latencyLogsEmitted_; }
  long sampleCount() const { return latencySampleCount_; }

private:
  long latencyLogsEmitted_ = 0;
  long latencySampleCount_ = 0;
  double latencySumMs_ = 0;
  double latencyMinMs_ = std::numeric_limits<double>::max();
  double latencyMaxMs_ = 0;
};

} // namespace lanternfly
