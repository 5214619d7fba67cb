/*
 * Relays video frames to the camera daemon through shared memory, so that only small messages
 * cross the socket. bind() creates the slots, sends their descriptors and waits for the answer. A
 * frame then passes through takeSlot(), the pixel writes and enqueueWritten(), and its slot comes
 * home when drainReleases() reads the release. enqueue() covers that whole path, while a caller of
 * frameToWrite() fills the slot itself. writing_ remembers the slot being filled, and broken_
 * keeps the first fatal status until unbind(), which bind() also runs first.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/SinkClient.h"

#include <cerrno>
#include <cstring>

#include "platform/PixelBuffer.h"
#include "platform/ipc/IpcError.h"
#include "platform/ipc/SeqpacketSocket.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameSlotPool.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"

namespace lanternfly {

using platform::IpcError;
using platform::ReceivedMessage;
namespace wire = WireProtocol;

std::string_view SinkClient::describe(EnqueueStatus status) {
  switch (status) {
  case EnqueueStatus::ok: return "ok";
  case EnqueueStatus::notBound: return "not bound";
  case EnqueueStatus::badFrame: return "frame does not match the channel format";
  case EnqueueStatus::noFreeSlot: return "no free slot";
  case EnqueueStatus::sendFailed: return "send failed";
  case EnqueueStatus::peerHungUp: return "daemon hung up";
  case EnqueueStatus::protocolError: return "daemon broke the protocol";
  }
  return "unknown";
}

SinkClient::SinkClient(const platform::Clock& clock, FirstSlot firstSlot)
    : clock_(clock), firstSlot_(firstSlot) {}
SinkClient::~SinkClient() { unbind(); }

// The new socket and pool stay local until BOUND has arrived, so a throw at any step leaves the
// client unbound, not half bound. nextSeq_ is not reset, so sequence numbers carry on across
// bindings.
void SinkClient::bind(const std::filesystem::path& socketPath, int timeoutMs) {
  unbind();
  platform::ScopedFd socket = platform::connectSeqpacket(socketPath);
  const auto first = firstSlot_ == FirstSlot::touchedNow ? FrameSlotPool::FirstSlot::touchedNow
                                                        : FrameSlotPool::FirstSlot::onFirstUse;
  auto pool =
      std::make_unique<FrameSlotPool>(FrameSlotPool::create(wire::slotCount, wire::frameBytes, first));
  std::vector<int> fds = pool->fds();
  if (int err = platform::sendStruct(socket.get(), wire::BindMessage{}, fds)) {
    throw IpcError::fromErrno("cannot send the binding", err);
  }
  if (!platform::waitReadable(socket.get(), timeoutMs)) {
    throw IpcError("the camera daemon did not answer the binding");
  }
  std::byte buffer[wire::maxMessageBytes];
  ReceivedMessage reply = platform::receiveMessage(socket.get(), buffer);
  std::span<const std::byte> bytes(buffer, reply.size);
  if (reply.status != ReceivedMessage::Status::message) {
    throw IpcError("the camera daemon closed the connection while binding");
  }
  // BOUND and REFUSED are both 8 bytes long, so decode() tells them apart by the type field alone.
  // Trying the refusal first lets its reason reach the error text.
  if (auto refused = wire::decode<wire::RefusedMessage>(bytes)) {
    throw IpcError("the camera daemon refused the binding (reason " +
                   std::to_string(static_cast<uint32_t>(refused->reason)) + ")");
  }
  if (!wire::decode<wire::BoundMessage>(bytes)) {
    throw IpcError("the camera daemon answered the binding with a malformed message");
  }
  socket_ = std::move(socket);
  pool_ = std::move(pool);
  broken_.reset();
  writing_.reset();
}

void SinkClient::unbind() {
  if (socket_) {
    // The result is ignored because the socket is closed next either way.
    platform::sendStruct(socket_.get(), wire::UnbindMessage{});
  }
  socket_.reset();
  pool_.reset();
  broken_.reset();
  writing_.reset();
}

// Reads until the socket would block, so one call takes in a whole burst of releases. Callers
// check socket_ first. If slot 0 is released twice, the second release finds it home,
// markReturned() fails and the result is protocolError.
SinkClient::EnqueueStatus SinkClient::drainReleases() {
  std::byte buffer[wire::maxMessageBytes];
  for (;;) {
    ReceivedMessage m = platform::receiveMessage(socket_.get(), buffer);
    switch (m.status) {
    case ReceivedMessage::Status::wouldBlock: return EnqueueStatus::ok;
    case ReceivedMessage::Status::closed:
    case ReceivedMessage::Status::failed: return EnqueueStatus::peerHungUp;
    case ReceivedMessage::Status::message: break;
    }
    auto release = wire::decode<wire::ReleaseMessage>(std::span<const std::byte>(buffer, m.size));
    if (m.truncated || !release || !pool_->markReturned(release->slot)) {
      return EnqueueStatus::protocolError;
    }
  }
}

size_t SinkClient::slotsInFlight() {
  if (!socket_) {
    return 0;
  }
  // A broken connection is not read again, so the count stays as it was when the failure was
  // found.
  if (!broken_) {
    if (EnqueueStatus s = drainReleases(); s != EnqueueStatus::ok) {
      broken_ = s;
    }
  }
  return pool_->lentCount();
}

bool SinkClient::waitForFreeSlot(int timeoutMs) {
  // Widened before multiplying: 3000 ms is 3,000,000,000 ns, more than a 32-bit int holds.
  const int64_t deadline = clock_.nowNanoseconds() + int64_t{timeoutMs} * 1'000'000;
  for (bool timeUp = false;; ) {
    // Releases are taken in before the time is checked, so one that came
    // with the deadline still counts.
    const size_t lent = slotsInFlight();
    if (!socket_ || broken_) {
      return false;
    }
    if (lent < pool_->count()) {
      return true;
    }
    if (timeUp) {
      return false;
    }
    // Rounded up: a wait cut short by the rounding would miss a release
    // that comes in the last fraction of a millisecond.
    const int64_t left = deadline - clock_.nowNanoseconds();
    // With 1,200,000 ns left the wait is (1,200,000 + 999,999) / 1,000,000 = 2 ms. A wait that
    // ends with nothing to read sets timeUp, and the loop then drains once more before giving up.
    // A timeout of 0 skips the wait but still gets that last pass.
    timeUp = left <= 0 || !platform::waitReadable(socket_.get(), static_cast<int>((left + 999'999) / 1'000'000));
  }
}

bool SinkClient::connectionLost() {
  // Called only to drain the socket, which may set broken_. When unbound, broken_ is empty and
  // equals neither status, so the answer is false.
  slotsInFlight();
  return broken_ == EnqueueStatus::peerHungUp || broken_ == EnqueueStatus::protocolError;
}

int64_t SinkClient::peerUid() const { return socket_ ? platform::peerUid(socket_.get()) : -1; }

// Drains first, so a release already waiting can free a slot for this very frame. A slot already
// in writing_ is kept, so repeated calls do not use up a second one. The chosen slot still counts
// as home until enqueueWritten() marks it lent.
SinkClient::EnqueueStatus SinkClient::takeSlot() {
  if (!socket_) {
    return EnqueueStatus::notBound;
  }
  if (!broken_) {
    if (EnqueueStatus s = drainReleases(); s != EnqueueStatus::ok) {
      broken_ = s;
    }
  }
  if (broken_) {
    return *broken_;
  }
  if (!writing_) {
    writing_ = pool_->firstHome();
  }
  return writing_ ? EnqueueStatus::ok : EnqueueStatus::noFreeSlot;
}

uint8_t* SinkClient::frameToWrite() { return takeSlot() == EnqueueStatus::ok ? pool_->data(*writing_) : nullptr; }

SinkClient::EnqueueStatus SinkClient::enqueueWritten(int64_t ptsNs, int64_t durationNs) {
  if (!socket_) {
    return EnqueueStatus::notBound;
  }
  if (!writing_) {
    return EnqueueStatus::badFrame;
  }
  if (broken_) {
    return *broken_;
  }
  const uint32_t slot = *writing_;
  wire::FrameMessage frame{.slot = slot, .seq = nextSeq_, .ptsNs = ptsNs, .durationNs = durationNs};
  int err = platform::sendStruct(socket_.get(), frame);
  // These errors mean the connection is gone, so the status is stored and repeated by later calls.
  // Other errors, such as EAGAIN from a full queue, are reported for this frame only.
  if (err == EPIPE || err == ECONNRESET || err == ENOTCONN) {
    broken_ = EnqueueStatus::peerHungUp;
    return *broken_;
  }
  if (err != 0) {
    return EnqueueStatus::sendFailed; // the slot stays ours, and is the next one written
  }
  // Changed only after a successful send, so a failed one leaves the pool, writing_ and the
  // sequence number as they were. A quick release cannot overtake this line, because releases are
  // read only in drainReleases() on the same thread.
  pool_->markLent(slot);
  writing_.reset();
  ++nextSeq_;
  return EnqueueStatus::ok;
}

SinkClient::EnqueueStatus SinkClient::enqueue(const uint8_t* pixels, size_t stride, int64_t ptsNs,
                                              int64_t durationNs) {
  if (!socket_) {
    return EnqueueStatus::notBound;
  }
  if (!pixels || stride < wire::frameStride) {
    return EnqueueStatus::badFrame;
  }
  if (EnqueueStatus s = takeSlot(); s != EnqueueStatus::ok) {
    return s;
  }
  uint8_t* dst = pool_->data(*writing_);
  // Equal strides allow a single copy of 7680 * 1080 = 8,294,400 bytes. A wider source goes row by
  // row, 7680 bytes each, which leaves out its row padding.
  if (stride == wire::frameStride) {
    std::memcpy(dst, pixels, wire::frameBytes);
  } else {
    for (long y = 0; y < FrameChannel::frameHeight; ++y) {
      std::memcpy(dst + y * wire::frameStride, pixels + y * stride, wire::frameStride);
    }
  }
  return enqueueWritten(ptsNs, durationNs);
}

SinkClient::EnqueueStatus SinkClient::enqueue(const platform::PixelBuffer& frame, int64_t ptsNs,
                                              int64_t durationNs) {
  // Only the dimensions are checked here; the other overload checks the pointer and stride.
  if (frame.width() != FrameChannel::frameWidth || frame.height() != FrameChannel::frameHeight) {
    return EnqueueStatus::badFrame;
  }
  return enqueue(frame.data(), frame.stride(), ptsNs, durationNs);
}

} // namespace lanternfly
