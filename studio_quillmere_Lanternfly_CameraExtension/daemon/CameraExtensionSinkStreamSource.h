#pragma once
// The sink stream: the application's frames come in here. A sink connection
// that the daemon accepted is this stream's client; its BIND starts the
// stream, each FRAME is one consumed sample buffer, UNBIND or a hang-up stops
// it. A protocol error also stops it (the daemon never stays stalled on a
// broken sink: the test pattern comes back and the application rebinds).
//
// Lives on the daemon's loop thread, owned by the device source.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraProperties.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/VideoFrameView.h"

namespace lanternfly {

class CameraExtensionDeviceSource;

class CameraExtensionSinkStreamSource final {
public:
  CameraExtensionSinkStreamSource(const StreamFormat& format, CameraExtensionDeviceSource& deviceSource);
  CameraExtensionSinkStreamSource(const CameraExtensionSinkStreamSource&) = delete;
  CameraExtensionSinkStreamSource& operator=(const CameraExtensionSinkStreamSource&) = delete;

  const std::string& streamId() const { return streamId_; }
  const std::string& localizedName() const { return localizedName_; }
  const StreamFormat& format() const { return format_; }

  static CameraProperties::PropertySet availableProperties();
  nlohmann::json streamProperties(const CameraProperties::PropertySet& requested) const;
  // Stores a given active format index without any check.
  void setStreamProperties(const nlohmann::json& properties);
  // Records `client` as the one allowed to feed the stream, replacing any other.
  bool authorizedToStartStream(uint64_t client);
  void startStream();
  void stopStream();

  // One frame from the client. Does nothing unless the stream runs. The frame
  // is handed to onSampleBuffer (the relay) before this returns.
  void handleConsumedSampleBuffer(const VideoFrameView& frame);
  // The client broke the protocol: logged, and the stream stops.
  void handleConsumeError(std::string_view reason);

  std::function<void(const VideoFrameView&)> onSampleBuffer;
  bool running() const { return running_; }
  std::optional<uint64_t> client() const { return client_; }
  int64_t activeFormatIndex = 0;

private:
  const std::string streamId_;
  const std::string localizedName_;
  const StreamFormat format_;
  CameraExtensionDeviceSource& deviceSource_;
  std::optional<uint64_t> client_;
  bool running_ = false;
};

} // namespace lanternfly
