#pragma once
// The daemon's end of the sink: listens on sink.sock, checks every peer and
// turns its messages into the sink stream's start, frames and stop.
//
// The peer is untrusted. A connection from another user is closed at once; a
// BIND whose format or slots are wrong is refused; after binding, a FRAME that
// names a slot out of range or one the daemon already holds, any message that
// is malformed or unexpected, drops the connection and stops the sink, so the
// test pattern comes back and the application's failed enqueues lead it to
// bind again. One binding at a time: a newer BIND replaces the older one. When
// maxPendingConnections besides the bound one are open, a new connection
// evicts the oldest that has not bound. At most maxMessagesPerWakeup
// messages of one connection are handled per wakeup: an application that
// keeps both slots full would otherwise be read until its socket is empty,
// which it never is, and STATUS would wait behind its frames.
//
// Lives on the daemon's loop thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/ipc/SeqpacketSocket.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeerConnections.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeerListener.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeriodicTimer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameSlotPool.h"

namespace lanternfly {

class CameraExtensionSinkStreamSource;

class SinkServer final {
public:
  static constexpr size_t maxPendingConnections = 4;
  // A frame, and an UNBIND that may follow it.
  static constexpr int maxMessagesPerWakeup = 2;
  static constexpr std::chrono::milliseconds defaultBindTimeout{5000};

  // Listens at `socketPath`; accepts only peers running as `allowedUid`. A
  // connection that has not bound within `bindTimeout` is closed. A binding
  // maps the first slot's pages at once, so that the first frame does not
  // wait for them, unless `firstSlot` leaves them to the first frame (for a
  // caller that binds far more often than it sends frames). Throws
  // platform::IpcError.
  SinkServer(EventLoop& loop, CameraExtensionSinkStreamSource& sink, const std::filesystem::path& socketPath,
             int64_t allowedUid, std::chrono::milliseconds bindTimeout = defaultBindTimeout,
             FrameSlotPool::FirstSlot firstSlot = FrameSlotPool::FirstSlot::touchedNow);
  ~SinkServer();
  SinkServer(const SinkServer&) = delete;
  SinkServer& operator=(const SinkServer&) = delete;

  bool bound() const { return boundClient_ != 0; }
  // Connections dropped for breaking the protocol (or refused as too many).
  uint64_t connectionsDropped() const { return connectionsDropped_; }
  // Applications that went away without UNBIND: closed the socket, or were
  // gone when the daemon answered (EPIPE/ECONNRESET on BOUND or RELEASE).
  uint64_t hangUps() const { return hangUps_; }

private:
  struct SinkPeer {
    std::unique_ptr<FrameSlotPool> slots; // set once bound
    std::chrono::steady_clock::time_point connectedAt;
  };
  using Connection = PeerConnections<SinkPeer>::Peer;
  void accept(platform::ScopedFd fd);
  void onReadable(uint64_t id);
  // Handles one message; false when the connection must go.
  bool handleMessage(uint64_t id, Connection& c, platform::ReceivedMessage& m, std::span<const std::byte> bytes);
  // What handling a message left of the connection.
  enum class Outcome { ok, hungUp, bad };
  Outcome handleBind(Connection& c, platform::ReceivedMessage& m, std::span<const std::byte> bytes);
  Outcome handleFrame(Connection& c, std::span<const std::byte> bytes);
  // Whether an UNBIND waits among the messages still queued on `c`.
  bool unbindQueued(Connection& c);
  enum class DropKind { unbound, hungUp, replaced, protocolError };
  void drop(uint64_t id, DropKind kind, const char* why = "");
  void dropLateBinders();

  CameraExtensionSinkStreamSource& sink_;
  PeerConnections<SinkPeer> connections_;
  uint64_t boundClient_ = 0;
  uint64_t connectionsDropped_ = 0;
  const std::chrono::milliseconds bindTimeout_;
  const FrameSlotPool::FirstSlot firstSlot_;
  PeriodicTimer bindDeadlines_;
  uint64_t hangUps_ = 0;
  PeerListener listener_; // last: accepts only once everything above exists
};

} // namespace lanternfly
