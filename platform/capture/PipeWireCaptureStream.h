#pragma once
// A live capture of a desktop-portal share: the portal's PipeWire stream read
// on a PipeWire thread of its own. Each new picture is made upright BGRA
// (alpha 255), scaled to fit the configured size and handed over, at most one
// per configured interval (a change that comes sooner goes out when the
// interval is over); a picture equal to the last one is not handed over
// again. The stream ends by itself (the stop handler, once) when the portal
// closes the session, the node goes away or the connection breaks.
//
// Created on the caller's thread; frames and the stop handler come on the
// stream's thread; stop() and the destructor may run on any other thread.

#include <memory>

#include "platform/capture/PortalScreenCast.h"
#include "platform/capture/ScreenCaptureBackend.h"

namespace lanternfly::platform {

class PipeWireCaptureStream final : public CaptureStream {
public:
  // Takes over the portal connection (its session closes when the stream
  // stops) and the share's PipeWire connection.
  static CaptureResult<std::unique_ptr<CaptureStream>> start(std::unique_ptr<PortalScreenCast> portal,
                                                            PortalShare share, const CaptureConfiguration& config,
                                                            ScreenCaptureBackend::FrameHandler onFrame,
                                                            ScreenCaptureBackend::StopHandler onStop);
  ~PipeWireCaptureStream() override;
  void stop() override;

  struct State; // on the stream's thread (in the source file)

private:
  explicit PipeWireCaptureStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

} // namespace lanternfly::platform
