#pragma once
// Publishes the virtual camera as a PipeWire Video/Source node
// ("lanternfly", role Camera): no root needed, and PipeWire tells us when a
// reader really streams (the stream goes to "streaming" when one links and
// back to "paused" when it leaves), which counts as one streaming client.
// Offers YUY2 (what libwebrtc's PipeWire capture reads) and BGRA.
//
// PipeWire's own loop is folded into the daemon's event loop, so every
// callback runs on the daemon's loop thread; nothing here blocks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/FramePublisher.h"

namespace lanternfly {

class CameraExtensionStreamSource;

class PipeWirePublisher final : public FramePublisher {
public:
  // Connects to the PipeWire daemon of this session. When there is none the
  // publisher is off (enabled() false) with the reason in status().
  PipeWirePublisher(EventLoop& loop, CameraExtensionStreamSource& stream);
  ~PipeWirePublisher() override;

  std::string_view name() const override { return "pipewire"; }
  void publish(const VideoFrameView& frame, int64_t hostTimeNs) override;
  PublisherStatus status() const override;
  bool enabled() const;

  struct Impl; // PipeWire objects and callbacks

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace lanternfly
