/*
 * Chooses what call applications see: a moving white band while readers stream and no sink feeds,
 * or the sink's own frames once one does. startStreaming() and stopStreaming() count the readers;
 * the timer leads to emitTestPatternFrame(), while a sink's frames reach relaySinkSampleBuffer()
 * through its onSampleBuffer callback. Both paths end in sourceStream_->send(), and sinking_ and
 * sourceStreamingCount_ decide between them. A sink does not stop the timer, so the pattern
 * returns by itself after stopSinking() if readers remain.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionDeviceSource.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/RandomUuid.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/RepeatingTimer.h"

namespace lanternfly {

namespace props = CameraProperties;

// The streams receive *this while the device is still being built, so their constructors may only
// store the reference.
CameraExtensionDeviceSource::CameraExtensionDeviceSource(std::string localizedName, const platform::Clock& clock,
                                                         RepeatingTimer& patternTimer)
    : localizedName_(std::move(localizedName)), deviceId_(randomUuid()), clock_(clock), timer_(patternTimer) {
  // The source stream is registered before the sink stream.
  sourceStream_ = std::make_unique<CameraExtensionStreamSource>(streamFormat_, *this);
  sinkStream_ = std::make_unique<CameraExtensionSinkStreamSource>(streamFormat_, *this);
  cameraLog().info("device initialised; source + sink streams registered");
}

props::PropertySet CameraExtensionDeviceSource::availableProperties() {
  return {props::transportType, props::model};
}

nlohmann::json CameraExtensionDeviceSource::deviceProperties(const props::PropertySet& requested) const {
  // Starting from object() makes an empty request answer {} instead of null.
  nlohmann::json out = nlohmann::json::object();
  if (requested.count(props::transportType)) {
    out[props::transportType] = props::transportTypeVirtual;
  }
  if (requested.count(props::model)) {
    out[props::model] = FrameChannel::deviceModel;
  }
  return out;
}

void CameraExtensionDeviceSource::startStreaming() {
  ++sourceStreamingCount_;
  cameraLog().info("source streaming started; count={}", sourceStreamingCount_);
  // Every start, also a second client's, restarts the timer: first frame now.
  timer_.cancel();
  timer_.start(FrameChannel::frameDurationNanoseconds);
}

void CameraExtensionDeviceSource::stopStreaming() {
  // The last stop, or one with no start before it, ends at 0 rather than wrapping the unsigned
  // count.
  if (sourceStreamingCount_ < 2) {
    sourceStreamingCount_ = 0;
    timer_.cancel();
    releasePatternBuffer();
  } else {
    --sourceStreamingCount_;
  }
  cameraLog().info("source streaming stopped; count={}", sourceStreamingCount_);
}

void CameraExtensionDeviceSource::timerFired() {
  if (!sinking_ && sourceStreamingCount_ != 0) {
    emitTestPatternFrame(clock_.nowNanoseconds());
  }
}

void CameraExtensionDeviceSource::emitTestPatternFrame(int64_t nowNs) {
  const size_t stride = WireProtocol::frameStride;
  const uint32_t h = static_cast<uint32_t>(streamFormat_.height);
  patternBuffer_.resize(WireProtocol::frameBytes);
  std::memset(patternBuffer_.data(), 0, patternBuffer_.size());
  const uint32_t r = whiteStripeStartRow_;
  // The band is drawn at r, the row held before this move, and the flag being set means the row
  // number is falling. With 1080 rows the start climbs from 0 to 1069; there 1070 <= 1070 sets the
  // flag, and the next frame fills rows 1070 to 1079 and steps back to 1069. At r = 1 the start
  // becomes 0 and the flag clears, so 1 is never subtracted from row 0.
  if (!whiteStripeIsAscending_) {
    whiteStripeStartRow_ = r + 1;
    whiteStripeIsAscending_ = h - bandHeight <= r + 1;
  } else {
    whiteStripeStartRow_ = r - 1;
    whiteStripeIsAscending_ = r != 1;
  }
  for (uint32_t row = r; row < r + bandHeight && row < h; ++row) {
    std::memset(patternBuffer_.data() + row * stride, 0xFF, static_cast<size_t>(streamFormat_.width) * 4);
  }
  VideoFrameView frame{.pixels = patternBuffer_.data(), .ptsNs = nowNs, .seq = patternFramesSent_};
  ++patternFramesSent_;
  sourceStream_->send(frame, nowNs);
}

void CameraExtensionDeviceSource::startSinking(CameraExtensionSinkStreamSource& sink) {
  sinking_ = true;
  releasePatternBuffer();
  cameraLog().info("sink streaming started");
  sink.onSampleBuffer = [this](const VideoFrameView& frame) { relaySinkSampleBuffer(frame); };
}

void CameraExtensionDeviceSource::stopSinking() {
  sinking_ = false;
  sinkStream_->onSampleBuffer = nullptr;
  cameraLog().info("sink streaming stopped");
}

void CameraExtensionDeviceSource::relaySinkSampleBuffer(const VideoFrameView& frame) {
  // With no reader the frame is dropped and counts neither as relayed nor in the latency.
  if (sourceStreamingCount_ == 0) {
    return;
  }
  int64_t now = clock_.nowNanoseconds();
  sourceStream_->send(frame, now);
  ++framesRelayed_;
  recordSinkLatency(frame, now);
}

// Swapping with an empty vector gives the memory back; clear() would keep the capacity that
// patternBufferBytes() reports.
void CameraExtensionDeviceSource::releasePatternBuffer() { std::vector<uint8_t>().swap(patternBuffer_); }

void CameraExtensionDeviceSource::recordSinkLatency(const VideoFrameView& frame, int64_t nowNs) {
  latency_.record(frame.ptsNs, nowNs);
}

} // namespace lanternfly
