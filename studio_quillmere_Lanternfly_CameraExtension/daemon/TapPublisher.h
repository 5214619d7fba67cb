#pragma once
// The local tap (source.sock): publishes the virtual camera's picture in BGRA
// as it is, to readers on this machine (tests, diagnostics). Each connected
// reader is a streaming client of the source stream. The daemon lends each
// reader one of two slots per frame; a reader that still holds both skips
// that frame (counted), so a slow reader never holds the daemon up. With
// maxReaders connected, a new reader evicts the oldest one that has never
// given a slot back. A process that connects faster than readerRate has the
// extra connections closed at once, so a connect loop cannot starve frames or
// the control socket.
//
// A new reader's slots are made on a thread of the publisher's own: the first
// touch of 16 MB of fresh shared memory can take longer than a frame, and the
// loop must keep handing the application's frames on meanwhile. The reader is
// bound (its slots sent) once they are made.
//
// Lives on the daemon's loop thread, apart from the slot maker, which runs on
// the publisher's own thread and touches nothing of the publisher but its
// queue of connections waiting for slots.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/FramePublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeerConnections.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeerListener.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameSlotPool.h"

namespace lanternfly {

class CameraExtensionStreamSource;

class TapPublisher final : public FramePublisher {
public:
  static constexpr size_t maxReaders = 8;
  static constexpr PeerRateLimit::Rate readerRate{.perSecond = 4, .burst = 2 * maxReaders};

  // Makes one reader's slots, every page already made. Throws
  // platform::IpcError.
  using SlotMaker = std::function<std::unique_ptr<FrameSlotPool>()>;
  static std::unique_ptr<FrameSlotPool> makeReaderSlots();

  // Listens at `socketPath` for readers running as `allowedUid`; each
  // reader's slots come from `makeSlots`, called on the publisher's own
  // thread. Throws platform::IpcError.
  TapPublisher(EventLoop& loop, CameraExtensionStreamSource& stream, std::filesystem::path socketPath,
               int64_t allowedUid, SlotMaker makeSlots = &TapPublisher::makeReaderSlots);
  ~TapPublisher() override;

  std::string_view name() const override { return "tap"; }
  void publish(const VideoFrameView& frame, int64_t hostTimeNs) override;
  PublisherStatus status() const override;

private:
  struct TapPeer {
    std::unique_ptr<FrameSlotPool> slots;
    bool released = false; // has given a slot back: it reads
  };
  // A connection whose slots are being made, then handed back to the loop.
  struct Arrival {
    platform::ScopedFd fd;
    std::unique_ptr<FrameSlotPool> slots; // null when making them failed
    std::string error;
  };
  void accept(platform::ScopedFd fd);
  void admit(Arrival& arrival);
  void makeSlotsForArrivals(); // the slot thread's body
  void onReadable(uint64_t id);
  void drop(uint64_t id, const char* why);
  // Logs the frames skipped since the last such line, at most once per skipLogInterval.
  void logSkips();

  EventLoop& loop_;
  CameraExtensionStreamSource& stream_;
  const std::filesystem::path socketPath_;
  PeerConnections<TapPeer> readers_;
  uint64_t framesPublished_ = 0;
  uint64_t framesSkipped_ = 0;
  static constexpr std::chrono::seconds skipLogInterval{5};
  uint64_t skippedLogged_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastSkipLog_;
  size_t arriving_ = 0; // connections accepted whose slots are not made yet (loop thread)
  // Checked by the loop's posted work: whether the publisher still exists.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  const SlotMaker makeSlots_;
  std::mutex arrivalsMutex_;
  std::condition_variable arrivalsWake_;
  std::deque<platform::ScopedFd> waitingForSlots_; // guarded by arrivalsMutex_
  bool stopping_ = false;                          // guarded by arrivalsMutex_
  std::thread slotThread_;
  PeerListener listener_; // last: accepts only once everything above exists
};

} // namespace lanternfly
