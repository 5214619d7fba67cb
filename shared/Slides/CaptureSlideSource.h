#pragma once
// A slide source that streams live frames of something on screen (a window
// or a whole display): one slide, whose image is the latest frame. The deck
// and the on-deck queue start, redirect and stop captures through this
// interface; the window capture source implements it.
//
// Thread-safe: every member may be called from any thread. Frames are handed
// to the frame target on the capture's own queue, never on the main thread;
// start() and stop() answer through the completion executor the capture was
// made with.

#include <functional>
#include <optional>
#include <string>

#include "platform/ImageRef.h"
#include "shared/Slides/SlideSource.h"

namespace lanternfly {

class CaptureSlideSource : public SlideSource {
public:
  using FrameCallback = std::function<void(platform::ImageRef frame)>;
  // Nothing when the stream runs, else why it could not start.
  using StartCallback = std::function<void(std::optional<std::string> error)>;
  using StopCallback = std::function<void()>;

  // The captured window's or display's name.
  virtual std::string displayName() const = 0;
  // Captured frames have their first row at the top (as every ImageRef does);
  // kept for the consumers that pass the flag on.
  virtual bool originTopLeft() const { return true; }

  // Where each new frame goes from now on (null: nowhere). May be replaced
  // at any time, also while the stream runs; a frame already being handed
  // over may still reach the previous target.
  virtual void setOnFrame(FrameCallback onFrame) = 0;
  // Starts streaming; `done` tells whether it runs. Fails when the window or
  // display is gone or cannot be captured.
  virtual void start(StartCallback done) = 0;
  // Stops and releases the stream; `done` (may be null) once it has stopped.
  // Stopping a capture that never started or already stopped just answers.
  virtual void stop(StopCallback done) = 0;
};

} // namespace lanternfly
