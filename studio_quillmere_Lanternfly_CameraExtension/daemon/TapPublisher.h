#pragma once
// The local tap (source.sock): publishes the virtual camera's picture in BGRA
// as it is, to readers on this machine (tests, diagnostics). Each connected
// reader is a streaming client of the source stream. The daemon lends each
// reader one of two slots per frame; a reader that still holds both skips
// that frame (counted), so a slow reader never holds the daemon up.
//
// Admission never waits on the loop. A reader's slots are made on a thread of
// the publisher's own (the first touch of 8 MB of fresh shared memory takes
// about a frame), and once anyone has read the tap one set is kept made in
// advance, so the next reader is bound at once and reads the next frame. A
// set's reserve slot is made on that thread after its reader is bound; until
// then a reader that holds its first slot skips frames. Nothing is made for
// a connection that is gone by the time its turn comes.
//
// With maxReaders connected (or waiting for slots), a newcomer takes the place
// of the oldest reader that has never given a slot back, else of the one
// that has held its slots without giving any back for stallAfter; with no
// such reader it is refused (RefusalLog). A process that connects faster
// than readerRate has the extra connections closed at once, so a connect
// loop cannot starve frames or the control socket.
//
// Lives on the daemon's loop thread, apart from the slot maker, which runs on
// the publisher's own thread and touches nothing of the publisher but its
// queue of jobs and the slot sets handed to it.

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
  // A reader that holds a slot and has given none back for this long has
  // stopped reading (30 frames went by).
  static constexpr std::chrono::milliseconds stallAfter{1000};

  // Makes one reader's slots, the first slot's pages already made. Throws
  // platform::IpcError.
  using SlotMaker = std::function<std::unique_ptr<FrameSlotPool>()>;
  static std::unique_ptr<FrameSlotPool> makeReaderSlots();
  // Makes the pages of every slot but the first.
  static void makeReservePages(FrameSlotPool& slots);

  // Listens at `socketPath` for readers running as `allowedUid`; each
  // reader's slots come from `makeSlots`, called on the publisher's own
  // thread. Throws platform::IpcError.
  TapPublisher(EventLoop& loop, CameraExtensionStreamSource& stream, std::filesystem::path socketPath,
               int64_t allowedUid, SlotMaker makeSlots = &TapPublisher::makeReaderSlots);
  ~TapPublisher() override;

  std::string_view name() const override { return "tap"; }
  void publish(const VideoFrameView& frame, int64_t hostTimeNs) override;
  PublisherStatus status() const override;
  // Refused connections, and whether a set waits made in advance (for tests).
  const RefusalLog& refusals() { return listener_.refusals(); }
  bool spareReady() const { return spare_ != nullptr; }

private:
  using Clock = std::chrono::steady_clock;
  struct TapPeer {
    std::shared_ptr<FrameSlotPool> slots; // shared with the maker while it makes the reserve
    bool released = false;                // has given a slot back: it reads
    bool reserveReady = false;            // the reserve slot's pages are made
    Clock::time_point lastRelease;        // or when it was bound
  };
  void accept(platform::ScopedFd fd);
  // Frees a place for one more reader; false when every reader reads.
  bool makeRoom();
  void dropGoneArrivals();
  void admit(platform::ScopedFd fd, std::unique_ptr<FrameSlotPool> slots);
  // Asks the maker for as many sets as arrivals wait, plus the spare.
  void requestSets();
  void setMade(std::unique_ptr<FrameSlotPool> slots, const std::string& error);
  void reserveMade(uint64_t id, const FrameSlotPool* slots);
  // Runs `job` on the maker's thread.
  void toMaker(std::function<void()> job);
  void makerLoop(); // the maker thread's body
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
  std::optional<Clock::time_point> lastSkipLog_;
  // Admission (loop thread).
  std::deque<platform::ScopedFd> waiting_;   // connections with no slots yet, oldest first
  std::unique_ptr<FrameSlotPool> spare_;     // a set made in advance
  bool keepSpare_ = false;                   // someone has read the tap: keep a set made
  size_t setsInFlight_ = 0;                  // asked of the maker, not yet back
  // Checked by the loop's posted work: whether the publisher still exists.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  const SlotMaker makeSlots_;
  std::mutex jobsMutex_;
  std::condition_variable jobsWake_;
  std::deque<std::function<void()>> jobs_; // guarded by jobsMutex_
  bool stopping_ = false;                  // guarded by jobsMutex_
  std::thread maker_;
  PeerListener listener_; // last: accepts only once everything above exists
};

} // namespace lanternfly
