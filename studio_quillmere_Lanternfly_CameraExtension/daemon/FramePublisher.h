#pragma once
// One way the virtual camera's picture leaves the daemon (local tap, V4L2
// loopback device, PipeWire node). Every publisher is fed BGRA and converts
// as it needs; each reports whether it is on and, when off, why.
//
// Lives on the daemon's loop thread; publish() never blocks.

#include <cstdint>
#include <string>
#include <string_view>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/VideoFrameView.h"

namespace lanternfly {

struct PublisherStatus {
  std::string name;
  bool enabled = false;
  std::string reason;      // why it is off, or what is wrong while on; empty when all is well
  uint32_t readers = 0;    // attached readers now streaming
  uint64_t framesPublished = 0;
  uint64_t framesSkipped = 0; // frames a reader could not take (counted, never waited for)
  std::string detail;      // device path, node id, socket path
};

class FramePublisher {
public:
  virtual ~FramePublisher() = default;
  virtual std::string_view name() const = 0;
  // Sends one frame to this publisher's readers; `hostTimeNs` is the host
  // clock time of sending, which readers see as the frame's time.
  virtual void publish(const VideoFrameView& frame, int64_t hostTimeNs) = 0;
  virtual PublisherStatus status() const = 0;
};

} // namespace lanternfly
