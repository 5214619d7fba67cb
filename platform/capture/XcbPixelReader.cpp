/*
 * Fetches a rectangle of a drawable's pixels, keeping them in memory that the reader owns. read()
 * first tries the shared segment, which ensureSegment() grows on demand, and falls back to a plain
 * GetImage whose reply is held in plainReply_. Both ways give tightly packed rows of four bytes
 * per pixel. The connection must outlive the reader, because the destructor still sends a detach.
 */
#include "platform/capture/XcbPixelReader.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <xcb/shm.h>

namespace lanternfly::platform {

XcbPixelReader::XcbPixelReader(XcbConnection& x) : x_(x), shmUsable_(x.hasShm()) {}

XcbPixelReader::~XcbPixelReader() { releaseSegment(); }

void XcbPixelReader::releaseSegment() {
  if (shmAddr_ != nullptr) {
    xcb_shm_detach(x_.get(), shmSeg_);
    // Without the flush the detach could sit in the output buffer, and the server would keep the
    // memory attached.
    xcb_flush(x_.get());
    shmdt(shmAddr_);
    shmAddr_ = nullptr;
    shmSize_ = 0;
  }
}

bool XcbPixelReader::ensureSegment(size_t bytes) {
  // A larger segment is reused as it is; a smaller picture simply fills its beginning.
  if (shmAddr_ != nullptr && shmSize_ >= bytes) {
    return true;
  }
  releaseSegment();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) {
    return false;
  }
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const uint32_t seg = xcb_generate_id(x_.get());
  // Waits until the server has attached, because the removal below must not come before that.
  xcb_generic_error_t* err = xcb_request_check(x_.get(), xcb_shm_attach_checked(x_.get(), seg, static_cast<uint32_t>(id), 0));
  // Marked for removal now that both sides are attached: the segment goes
  // away with the last detach, even if this process dies.
  shmctl(id, IPC_RMID, nullptr);
  if (err != nullptr) {
    std::free(err);
    shmdt(addr);
    return false;
  }
  shmId_ = id;
  shmAddr_ = addr;
  shmSize_ = bytes;
  shmSeg_ = seg;
  return true;
}

CaptureResult<PixelSpan> XcbPixelReader::read(xcb_drawable_t drawable, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) {
    return CaptureError{CaptureError::Kind::Failed, "Nothing to capture"};
  }
  // Widened before multiplying so that the product is not computed in int. 1920x1080 needs
  // 8,294,400 bytes.
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (shmUsable_ && ensureSegment(bytes)) {
    auto cookie = xcb_shm_get_image(x_.get(), drawable, static_cast<int16_t>(x), static_cast<int16_t>(y),
                                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u,
                                    XCB_IMAGE_FORMAT_Z_PIXMAP, shmSeg_, 0);
    xcb_generic_error_t* err = nullptr;
    XcbReply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(x_.get(), cookie, &err));
    if (r) {
      return PixelSpan{static_cast<const uint8_t*>(shmAddr_), width, height, static_cast<size_t>(width) * 4};
    }
    // These errors concern the drawable or the rectangle, not shared memory, so the segment stays
    // in use for later reads.
    const bool gone = err != nullptr && (err->error_code == XCB_DRAWABLE || err->error_code == XCB_MATCH);
    std::free(err);
    if (gone) {
      return CaptureError{CaptureError::Kind::NotFound, "The captured content is not available"};
    }
    shmUsable_ = false; // the server refused the segment: read through the socket from now on
    releaseSegment();
  }
  auto cookie = xcb_get_image(x_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<int16_t>(x),
                              static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u);
  xcb_generic_error_t* err = nullptr;
  plainReply_.reset(xcb_get_image_reply(x_.get(), cookie, &err));
  // A reply shorter than the rectangle would let callers read past its end, so it is treated like
  // a missing one.
  if (!plainReply_ || static_cast<size_t>(xcb_get_image_data_length(plainReply_.get())) < bytes) {
    std::free(err);
    plainReply_.reset();
    return CaptureError{CaptureError::Kind::NotFound, "The captured content is not available"};
  }
  return PixelSpan{xcb_get_image_data(plainReply_.get()), width, height, static_cast<size_t>(width) * 4};
}

} // namespace lanternfly::platform
