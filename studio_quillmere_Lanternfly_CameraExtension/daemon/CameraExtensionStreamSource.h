#pragma once
// The source stream: what call applications read. Its readers are the
// publishers' readers; each one that starts or stops streaming calls
// startStream()/stopStream(), and the device source counts them. Frames sent
// on this stream (the test pattern or relayed sink frames) go to every
// publisher.
//
// Lives on the daemon's loop thread, owned by the device source.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraProperties.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/VideoFrameView.h"

namespace lanternfly {

class CameraExtensionDeviceSource;
class FramePublisher;

class CameraExtensionStreamSource final {
public:
  CameraExtensionStreamSource(const StreamFormat& format, CameraExtensionDeviceSource& deviceSource);
  CameraExtensionStreamSource(const CameraExtensionStreamSource&) = delete;
  CameraExtensionStreamSource& operator=(const CameraExtensionStreamSource&) = delete;

  const std::string& streamId() const { return streamId_; }
  const std::string& localizedName() const { return localizedName_; }
  const StreamFormat& format() const { return format_; }

  static CameraProperties::PropertySet availableProperties();
  // Only the requested properties; the index is always reported as 0.
  nlohmann::json streamProperties(const CameraProperties::PropertySet& requested) const;
  // Stores a given active format index; a positive one is logged as invalid.
  void setStreamProperties(const nlohmann::json& properties);
  bool authorizedToStartStream() const { return true; }
  void startStream();
  void stopStream();

  // The publishers frames go to; they must outlive this stream or be removed.
  void addPublisher(FramePublisher& publisher);
  void removePublisher(FramePublisher& publisher);
  const std::vector<FramePublisher*>& publishers() const { return publishers_; }
  // Sends one frame unchanged to every publisher, stamped with `hostTimeNs`.
  void send(const VideoFrameView& frame, int64_t hostTimeNs);

  int64_t activeFormatIndex = 0;

private:
  const std::string streamId_;
  const std::string localizedName_;
  const StreamFormat format_;
  CameraExtensionDeviceSource& deviceSource_;
  std::vector<FramePublisher*> publishers_;
};

} // namespace lanternfly
