#pragma once
// The application's end of the virtual camera's sink: binds to the daemon,
// lends it a frame slot per enqueued frame and takes slots back as the daemon
// releases them.
//
// Used on one thread (the frame pump's queue); not thread-safe. enqueue()
// never blocks: no free slot, a send that would block and a hung-up daemon
// are failed enqueues that the caller counts.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/Clock.h"
#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameChannel.h"

namespace lanternfly {

namespace platform {
class Clock;
class PixelBuffer;
}
class FrameSlotPool;

class SinkClient final {
public:
  // The status of one enqueue; the numbers are what the caller logs.
  enum class EnqueueStatus : int {
    ok = 0,
    notBound = 1,      // bind() has not succeeded, or unbind() was called
    badFrame = 2,      // not a FrameChannel-sized BGRA frame
    noFreeSlot = 3,    // both slots are still with the daemon
    sendFailed = 4,    // the daemon's queue is full or the send failed
    peerHungUp = 5,    // the daemon closed the connection
    protocolError = 6, // the daemon released a slot it did not hold
  };
  static std::string_view describe(EnqueueStatus status);

  // Whether bind() makes the first slot's pages at once, so that the first
  // frame pays no page faults, or leaves them to the first frame written: a
  // caller that binds far more often than it writes frames skips 8 MB of
  // page faults per binding.
  enum class FirstSlot { touchedNow, onFirstUse };

  // `clock` times waitForFreeSlot()'s deadline.
  explicit SinkClient(const platform::Clock& clock = platform::Clock::system(),
                      FirstSlot firstSlot = FirstSlot::touchedNow);
  ~SinkClient();
  SinkClient(const SinkClient&) = delete;
  SinkClient& operator=(const SinkClient&) = delete;

  // Connects to the daemon's sink socket, lends it the slots and waits up to
  // `timeoutMs` for its answer. Throws platform::IpcError when the daemon is
  // not there, refuses the binding or does not answer. An existing binding is
  // dropped first.
  void bind(const std::filesystem::path& socketPath, int timeoutMs = 1000);
  bool isBound() const { return static_cast<bool>(socket_); }

  // Copies one frame into a free slot and hands the slot to the daemon.
  // `pixels` is FrameChannel::frameWidth x frameHeight BGRA, rows `stride`
  // bytes apart; `ptsNs` is the host clock (CLOCK_MONOTONIC) time.
  EnqueueStatus enqueue(const uint8_t* pixels, size_t stride, int64_t ptsNs,
                        int64_t durationNs = FrameChannel::frameDurationNanoseconds);
  EnqueueStatus enqueue(const platform::PixelBuffer& frame, int64_t ptsNs,
                        int64_t durationNs = FrameChannel::frameDurationNanoseconds);

  // The memory of a free slot, for a caller that makes its frame in place
  // rather than copying it in: FrameChannel::frameWidth x frameHeight BGRA,
  // rows FrameChannel::frameWidth * 4 bytes apart. Null when an enqueue
  // would fail now (not bound, connection lost, both slots with the daemon).
  // The same slot is answered until enqueueWritten() hands it over; it stays
  // mapped until then or until unbind().
  uint8_t* frameToWrite();
  // Hands the slot from frameToWrite() to the daemon as the next frame;
  // badFrame when no slot was taken with frameToWrite().
  EnqueueStatus enqueueWritten(int64_t ptsNs, int64_t durationNs = FrameChannel::frameDurationNanoseconds);

  // Tells the daemon the stream stops (best effort) and drops the connection
  // and the slots. Safe to call when not bound.
  void unbind();

  // Slots the daemon holds right now (after taking in its releases).
  size_t slotsInFlight();

  // Waits up to `timeoutMs` for the daemon to give a slot back when it holds
  // both; true once one is free. The daemon releases a slot as soon as its
  // publishers have the frame, so a full sink is mostly a daemon that has not
  // been scheduled yet: waiting a moment for it loses no frame. A release
  // that is there when the time is up counts. False at once when not bound
  // or the connection is lost.
  bool waitForFreeSlot(int timeoutMs);

  // True once the daemon hung up or broke the protocol (after taking in its
  // releases); only unbind() and a new bind() recover.
  bool connectionLost();

  // The uid of the process at the other end of the binding, -1 when unbound
  // or unreadable.
  int64_t peerUid() const;

private:
  // Takes in every RELEASE waiting on the socket; a status other than ok when
  // the daemon hung up or broke the protocol.
  EnqueueStatus drainReleases();
  // Picks the slot the next frame is written into (kept in writing_); the
  // reason when there is none.
  EnqueueStatus takeSlot();

  const platform::Clock& clock_;
  const FirstSlot firstSlot_;
  platform::ScopedFd socket_;
  std::unique_ptr<FrameSlotPool> pool_;
  uint64_t nextSeq_ = 0;
  // The free slot handed out for writing and not yet enqueued.
  std::optional<uint32_t> writing_;
  // Set once the connection failed for good; every later enqueue reports it
  // until the caller unbinds and binds again.
  std::optional<EnqueueStatus> broken_;
};

} // namespace lanternfly
