#pragma once
// Publishes the virtual camera as a PipeWire Video/Source node
// ("lanternfly", role Camera): no root needed, and PipeWire tells us when a
// reader really streams (the stream goes to "streaming" when one links and
// back to "paused" when the last leaves); each node linked to ours counts as
// one streaming reader (PipeWireReaders).
// Offers YUY2 (what libwebrtc's PipeWire capture reads), stating the
// colorimetry the conversion writes, and BGRA; at 30/1 by default, or at the
// rate a reader asks for up to that (frames dropped or repeated to fit it).
//
// PipeWire comes and goes on its own (an upgrade restarts it, a login may
// start it after the daemon): whenever the publisher has no connection it
// watches for PipeWire's socket and tries again with back-off, so the node
// is back soon after PipeWire is; meanwhile status() says it is off and why.
//
// PipeWire's own loop is folded into the daemon's event loop, so every
// callback runs on the daemon's loop thread; nothing here blocks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/FramePublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/ReconnectSchedule.h"

namespace lanternfly {

class CameraExtensionStreamSource;

class PipeWirePublisher final : public FramePublisher {
public:
  // Retries after a failed or lost connection: the first soon, then each
  // twice as late up to the last; a new PipeWire socket retries at once
  // (see ReconnectSchedule).
  static constexpr int64_t firstRetryNs = 250'000'000;
  static constexpr int64_t longestRetryNs = 2'000'000'000;

  // Connects to the PipeWire daemon of this session, or waits for one,
  // retrying after `retryDelays`. Throws platform::IpcError when the
  // daemon's own loop cannot take it.
  PipeWirePublisher(EventLoop& loop, CameraExtensionStreamSource& stream,
                    ReconnectSchedule::Delays retryDelays = {firstRetryNs, longestRetryNs});
  ~PipeWirePublisher() override;

  std::string_view name() const override { return "pipewire"; }
  void publish(const VideoFrameView& frame, int64_t hostTimeNs) override;
  PublisherStatus status() const override;
  // Connected with its node offered.
  bool enabled() const;

  struct Impl; // PipeWire objects and callbacks

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace lanternfly
