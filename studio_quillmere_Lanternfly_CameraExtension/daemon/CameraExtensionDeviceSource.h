#pragma once
// The virtual camera device: its two streams, the single format, the test
// pattern shown while call applications stream and no sink is bound, and the
// relay of sink frames to the source stream with its latency statistics.
//
// Single-threaded: every operation runs on the daemon's loop thread (the
// pattern timer and the sink connections are events of that loop), so the
// counters and flags the streams share are plain fields.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionSinkStreamSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionStreamSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/SinkLatencyStatistics.h"

namespace lanternfly {

namespace platform {
class Clock;
}
class RepeatingTimer;

class CameraExtensionDeviceSource final {
public:
  static constexpr uint32_t bandHeight = 10;

  // `patternTimer` fires timerFired(); `clock` is the host clock.
  CameraExtensionDeviceSource(std::string localizedName, const platform::Clock& clock, RepeatingTimer& patternTimer);
  CameraExtensionDeviceSource(const CameraExtensionDeviceSource&) = delete;
  CameraExtensionDeviceSource& operator=(const CameraExtensionDeviceSource&) = delete;

  const std::string& localizedName() const { return localizedName_; }
  const std::string& deviceId() const { return deviceId_; }
  const StreamFormat& streamFormat() const { return streamFormat_; }
  CameraExtensionStreamSource& sourceStream() { return *sourceStream_; }
  CameraExtensionSinkStreamSource& sinkStream() { return *sinkStream_; }
  const CameraExtensionStreamSource& sourceStream() const { return *sourceStream_; }
  const CameraExtensionSinkStreamSource& sinkStream() const { return *sinkStream_; }

  static CameraProperties::PropertySet availableProperties();
  nlohmann::json deviceProperties(const CameraProperties::PropertySet& requested) const;

  // Source stream clients.
  void startStreaming();
  void stopStreaming();
  void timerFired();
  void emitTestPatternFrame(int64_t nowNs);

  // Sink stream.
  void startSinking(CameraExtensionSinkStreamSource& sink);
  void stopSinking();
  void relaySinkSampleBuffer(const VideoFrameView& frame);
  void recordSinkLatency(const VideoFrameView& frame, int64_t nowNs);

  uint32_t sourceStreamingCount() const { return sourceStreamingCount_; }
  bool sinking() const { return sinking_; }
  uint32_t whiteStripeStartRow() const { return whiteStripeStartRow_; }
  // Bytes the pattern frame holds now (none unless the pattern shows).
  size_t patternBufferBytes() const { return patternBuffer_.capacity(); }
  const SinkLatencyStatistics& latency() const { return latency_; }
  uint64_t framesRelayed() const { return framesRelayed_; }
  uint64_t patternFramesSent() const { return patternFramesSent_; }

private:
  void releasePatternBuffer();

  const std::string localizedName_;
  const std::string deviceId_;
  const StreamFormat streamFormat_;
  const platform::Clock& clock_;
  RepeatingTimer& timer_;
  std::unique_ptr<CameraExtensionStreamSource> sourceStream_;
  std::unique_ptr<CameraExtensionSinkStreamSource> sinkStream_;
  uint32_t sourceStreamingCount_ = 0;
  bool sinking_ = false;
  // The pattern frame, reused while the pattern shows (publishers copy what
  // they keep) and freed when it stops: a bound sink or no reader left.
  std::vector<uint8_t> patternBuffer_;
  uint32_t whiteStripeStartRow_ = 0;
  bool whiteStripeIsAscending_ = false;
  SinkLatencyStatistics latency_;
  uint64_t framesRelayed_ = 0;
  uint64_t patternFramesSent_ = 0;
};

} // namespace lanternfly
