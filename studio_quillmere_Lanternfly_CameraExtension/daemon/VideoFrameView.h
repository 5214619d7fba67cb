#pragma once
// One BGRA frame as it passes through the daemon: a view of memory someone
// else owns (a sink slot or the test pattern's buffer), valid only during the
// call it is passed to. Publishers copy or convert what they keep.

#include <cstddef>
#include <cstdint>

#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"

namespace lanternfly {

struct VideoFrameView {
  const uint8_t* pixels = nullptr;
  size_t stride = WireProtocol::frameStride;
  int width = FrameChannel::frameWidth;
  int height = FrameChannel::frameHeight;
  int64_t ptsNs = WireProtocol::invalidTimestamp; // host clock; invalidTimestamp when unknown
  int64_t durationNs = FrameChannel::frameDurationNanoseconds;
  uint64_t seq = 0;
};

} // namespace lanternfly
