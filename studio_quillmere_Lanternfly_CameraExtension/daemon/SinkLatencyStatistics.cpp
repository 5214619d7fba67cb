#include "studio_quillmere_Lanternfly_CameraExtension/daemon/SinkLatencyStatistics.h"

#include <cmath>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"

namespace lanternfly {

void SinkLatencyStatistics::record(int64_t ptsNs, int64_t nowNs) {
  // No time (invalidTimestamp) or a negative one, which no host-clock time
  // is (CLOCK_MONOTONIC counts from boot): counting it would swamp a window.
  static_assert(WireProtocol::invalidTimestamp < 0);
  if (latencyLogsEmitted_ >= latencyLogLimit || ptsNs < 0) {
    return;
  }
  double latencyMs = (static_cast<double>(nowNs) * 1e-9 - static_cast<double>(ptsNs) * 1e-9) * 1000.0;
  if (!(latencyMs > 0)) { // negative, or not a number
    latencyMs = 0;
  }
  ++latencySampleCount_;
  latencySumMs_ += latencyMs;
  if (latencyMs < latencyMinMs_) {
    latencyMinMs_ = latencyMs;
  }
  if (latencyMs > latencyMaxMs_) {
    latencyMaxMs_ = latencyMs;
  }
  if (latencySampleCount_ >= latencyLogIntervalFrames) {
    double average = latencySumMs_ / static_cast<double>(latencySampleCount_);
    cameraLog().info("sink→source latency over {} frames: min={:.2f}ms avg={:.2f}ms max={:.2f}ms",
                     latencySampleCount_, latencyMinMs_, average, latencyMaxMs_);
    ++latencyLogsEmitted_;
    latencySampleCount_ = 0;
    latencySumMs_ = 0;
    latencyMinMs_ = std::numeric_limits<double>::max();
    latencyMaxMs_ = 0;
  }
}

} // namespace lanternfly
