#pragma once
// Reads pixels of a drawable: through a MIT-SHM segment where the server
// offers one (no copy through the socket), else with a plain GetImage.
//
// Not thread-safe: belongs to the thread that owns its connection.

#include <cstdint>
#include <vector>

#include <xcb/xcb.h>

#include "platform/capture/FrameScaler.h"
#include "platform/capture/XcbConnection.h"

namespace lanternfly::platform {

class XcbPixelReader final {
public:
  explicit XcbPixelReader(XcbConnection& x);
  ~XcbPixelReader();
  XcbPixelReader(const XcbPixelReader&) = delete;
  XcbPixelReader& operator=(const XcbPixelReader&) = delete;

  // BGRX pixels of the rectangle, valid until the next read. Fails when the
  // drawable is gone or the rectangle lies outside it.
  CaptureResult<PixelSpan> read(xcb_drawable_t drawable, int x, int y, int width, int height);

  bool usesShm() const { return shmAddr_ != nullptr; }

private:
  bool ensureSegment(size_t bytes);
  void releaseSegment();

  XcbConnection& x_;
  bool shmUsable_;
  int shmId_ = -1;
  void* shmAddr_ = nullptr;
  size_t shmSize_ = 0;
  uint32_t shmSeg_ = 0;
  XcbReply<xcb_get_image_reply_t> plainReply_;
};

} // namespace lanternfly::platform
