#include "studio_quillmere_Lanternfly_CameraExtension/daemon/SinkServer.h"

#include <cerrno>

#include <sys/socket.h>

#include "platform/ipc/IpcError.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionSinkStreamSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameSlotPool.h"

namespace lanternfly {

namespace wire = WireProtocol;
using platform::ReceivedMessage;

namespace {

// A reply that could not be sent because the application is gone is a
// hang-up, not a protocol error.
bool peerGone(int error) { return error == EPIPE || error == ECONNRESET; }

} // namespace

SinkServer::SinkServer(EventLoop& loop, CameraExtensionSinkStreamSource& sink,
                       const std::filesystem::path& socketPath, int64_t allowedUid,
                       std::chrono::milliseconds bindTimeout, FrameSlotPool::FirstSlot firstSlot)
    : sink_(sink), connections_(loop), bindTimeout_(bindTimeout), firstSlot_(firstSlot),
      bindDeadlines_(loop, [this] { dropLateBinders(); }),
      listener_(loop, socketPath, allowedUid, "sink", [this](platform::ScopedFd fd) { accept(std::move(fd)); }) {}

SinkServer::~SinkServer() {
  if (boundClient_ != 0 && sink_.running()) {
    sink_.stopStream();
  }
}

void SinkServer::accept(platform::ScopedFd fd) {
  if (connections_.size() >= maxPendingConnections + 1) {
    // Connections that never bind must not lock the application out: the
    // oldest unbound one makes room.
    auto idle = connections_.oldest([](const Connection& c) { return !c.slots; });
    if (!idle) {
      listener_.refusals().refused("too many connections", PeerListener::nowNs());
      ++connectionsDropped_;
      return;
    }
    drop(*idle, DropKind::protocolError, "not bound while newer connections waited");
  }
  connections_.add(std::move(fd), {nullptr, std::chrono::steady_clock::now()},
                   [this](uint64_t id) { onReadable(id); });
  if (!bindDeadlines_.active()) {
    bindDeadlines_.start(std::chrono::nanoseconds(bindTimeout_).count() / 2);
  }
}

void SinkServer::dropLateBinders() {
  const auto now = std::chrono::steady_clock::now();
  bool waiting = false;
  for (uint64_t id : connections_.ids()) {
    Connection* c = connections_.find(id);
    if (c->slots) {
      continue;
    }
    if (now - c->connectedAt >= bindTimeout_) {
      drop(id, DropKind::protocolError, "no binding in time");
    } else {
      waiting = true;
    }
  }
  if (!waiting) {
    bindDeadlines_.cancel();
  }
}

void SinkServer::onReadable(uint64_t id) {
  std::byte buffer[wire::maxMessageBytes];
  // Level-triggered: what is left is read on the loop's next turn, after the
  // other sockets had theirs.
  for (int n = 0; n < maxMessagesPerWakeup; ++n) {
    Connection* c = connections_.find(id);
    if (!c) {
      return;
    }
    ReceivedMessage m = platform::receiveMessage(c->fd.get(), buffer, wire::slotCount);
    if (m.status == ReceivedMessage::Status::wouldBlock) {
      return;
    }
    if (m.status != ReceivedMessage::Status::message) {
      drop(id, DropKind::hungUp);
      return;
    }
    if (!handleMessage(id, *c, m, std::span<const std::byte>(buffer, m.size))) {
      return;
    }
  }
}

bool SinkServer::handleMessage(uint64_t id, Connection& c, ReceivedMessage& m, std::span<const std::byte> bytes) {
  if (m.truncated) {
    drop(id, DropKind::protocolError, "oversized message");
    return false;
  }
  auto type = wire::typeOf(bytes);
  if (type == wire::MessageType::bind && !c.slots) {
    Outcome bound = handleBind(c, m, bytes);
    if (bound != Outcome::ok) {
      if (bound == Outcome::hungUp) {
        drop(id, DropKind::hungUp);
      } else {
        drop(id, DropKind::protocolError, "binding refused");
      }
      return false;
    }
    // A newer binding replaces an older one.
    if (boundClient_ != 0 && boundClient_ != id) {
      drop(boundClient_, DropKind::replaced);
    }
    boundClient_ = id;
    sink_.authorizedToStartStream(id);
    sink_.startStream();
    return true;
  }
  if (!c.slots || !m.fds.empty()) {
    drop(id, DropKind::protocolError, "unexpected message before binding or with descriptors");
    return false;
  }
  if (type == wire::MessageType::unbind && wire::decode<wire::UnbindMessage>(bytes)) {
    drop(id, DropKind::unbound);
    return false;
  }
  if (type == wire::MessageType::frame) {
    Outcome handled = handleFrame(c, bytes);
    if (handled == Outcome::ok) {
      return true;
    }
    if (handled == Outcome::hungUp) {
      // An application that unbinds with a frame in flight is gone before
      // the frame's RELEASE reaches it; its UNBIND, already queued, says it
      // left in order.
      drop(id, unbindQueued(c) ? DropKind::unbound : DropKind::hungUp);
      return false;
    }
  }
  drop(id, DropKind::protocolError, "malformed message or a slot the daemon already holds");
  return false;
}

bool SinkServer::unbindQueued(Connection& c) {
  std::byte buffer[wire::maxMessageBytes];
  // Bounded: what a departed peer left is finite, but need not be small.
  for (int i = 0; i < 16; ++i) {
    ReceivedMessage m = platform::receiveMessage(c.fd.get(), buffer, wire::slotCount);
    if (m.status != ReceivedMessage::Status::message) {
      return false;
    }
    std::span<const std::byte> bytes(buffer, m.size);
    if (!m.truncated && wire::typeOf(bytes) == wire::MessageType::unbind && wire::decode<wire::UnbindMessage>(bytes)) {
      return true;
    }
  }
  return false;
}

SinkServer::Outcome SinkServer::handleBind(Connection& c, ReceivedMessage& m, std::span<const std::byte> bytes) {
  auto bind = wire::decode<wire::BindMessage>(bytes);
  wire::RefusedMessage refusal;
  if (!bind || bind->version != wire::version) {
    refusal.reason = wire::RefusalReason::badVersion;
  } else if (bind->width != FrameChannel::frameWidth || bind->height != FrameChannel::frameHeight ||
             bind->pixelFormat != FrameChannel::pixelFormat || bind->stride != wire::frameStride ||
             bind->slotCount != wire::slotCount || bind->slotBytes != wire::frameBytes) {
    refusal.reason = wire::RefusalReason::badFormat;
  } else if (m.fds.size() != wire::slotCount) {
    refusal.reason = wire::RefusalReason::badSlots;
  } else {
    try {
      c.slots = std::make_unique<FrameSlotPool>(FrameSlotPool::adopt(
          std::move(m.fds), wire::frameBytes, platform::SharedMemory::Access::readOnly, firstSlot_));
      // The binding this one replaces ends before this one hears it is
      // bound: from then on the older application's enqueues fail at once
      // instead of handing frames to a connection nobody reads (it is
      // dropped, and closed, just after).
      if (auto* older = connections_.find(boundClient_); older && static_cast<Connection*>(older) != &c) {
        ::shutdown(older->fd.get(), SHUT_RDWR);
      }
      int error = platform::sendStruct(c.fd.get(), wire::BoundMessage{});
      return error == 0 ? Outcome::ok : peerGone(error) ? Outcome::hungUp : Outcome::bad;
    } catch (const platform::IpcError& e) {
      cameraLog().error("sink binding refused: {}", e.what());
      refusal.reason = wire::RefusalReason::badSlots;
    }
  }
  cameraLog().error("sink binding refused (reason {})", static_cast<uint32_t>(refusal.reason));
  platform::sendStruct(c.fd.get(), refusal);
  return Outcome::bad;
}

SinkServer::Outcome SinkServer::handleFrame(Connection& c, std::span<const std::byte> bytes) {
  auto frame = wire::decode<wire::FrameMessage>(bytes);
  // The slot must be one the application holds: naming a slot twice would let
  // it overwrite a frame while the daemon reads it.
  if (!frame || !c.slots->markLent(frame->slot)) {
    return Outcome::bad;
  }
  VideoFrameView view{.pixels = c.slots->data(frame->slot),
                      .ptsNs = frame->ptsNs,
                      .durationNs = frame->durationNs,
                      .seq = frame->seq};
  sink_.handleConsumedSampleBuffer(view);
  c.slots->markReturned(frame->slot);
  // Publishers have copied or converted the frame: the slot goes back at once.
  int error = platform::sendStruct(c.fd.get(), wire::ReleaseMessage{.slot = frame->slot});
  return error == 0 ? Outcome::ok : peerGone(error) ? Outcome::hungUp : Outcome::bad;
}

void SinkServer::drop(uint64_t id, DropKind kind, const char* why) {
  if (!connections_.remove(id)) {
    return;
  }
  if (kind == DropKind::protocolError) {
    ++connectionsDropped_;
  } else if (kind == DropKind::hungUp) {
    ++hangUps_;
    cameraLog().info("sink application hung up{}", id == boundClient_ ? "" : " before binding");
  }
  if (id != boundClient_) {
    if (kind == DropKind::protocolError) {
      cameraLog().error("sink connection dropped: {}", why);
    }
    return;
  }
  boundClient_ = 0;
  if (kind == DropKind::protocolError) {
    sink_.handleConsumeError(why);
  } else {
    if (kind == DropKind::replaced) {
      cameraLog().info("sink binding replaced by a newer one");
    }
    if (sink_.running()) {
      sink_.stopStream();
    }
  }
}

} // namespace lanternfly
