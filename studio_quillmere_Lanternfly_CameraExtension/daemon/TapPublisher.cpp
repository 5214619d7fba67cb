/*
 * Copies video frames into shared-memory slots and tells each reader which slot to read. A
 * connection goes from accept() to admit() directly when a spare slot set exists, otherwise it
 * queues in waiting_ until setMade() brings a finished set. Sets are made by jobs on the maker
 * thread and come back through loop_.post, so readers, arrivals and the spare change on the loop
 * thread only. After admission, publish() lends slots and onReadable() takes them back. admit()
 * and drop() pair startStream() with stopStream(), one call each per admitted reader.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/TapPublisher.h"

#include <cstring>

#include <poll.h>

#include "platform/ipc/IpcError.h"
#include "platform/ipc/SeqpacketSocket.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionStreamSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameSlotPool.h"

namespace lanternfly {

namespace wire = WireProtocol;
using platform::ReceivedMessage;

namespace {

// Whether the peer of `fd` has closed its end: a connection that is gone
// gets no slots.
bool hungUp(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  // The zero timeout makes this a check that never blocks. POLLIN can also wake poll for plain
  // data, so the result depends on the hang-up and error bits; a poll that fails counts as still
  // connected.
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

} // namespace

std::unique_ptr<FrameSlotPool> TapPublisher::makeReaderSlots() {
  return std::make_unique<FrameSlotPool>(FrameSlotPool::create(wire::slotCount, wire::frameBytes));
}

void TapPublisher::makeReservePages(FrameSlotPool& slots) {
  // A reader that falls a frame behind would otherwise have these pages made
  // on the loop, as a frame is copied in.
  for (uint32_t slot = 1; slot < slots.count(); ++slot) {
    std::memset(slots.data(slot), 0, slots.slotBytes());
  }
}

TapPublisher::TapPublisher(EventLoop& loop, CameraExtensionStreamSource& stream, std::filesystem::path socketPath,
                           int64_t allowedUid, SlotMaker makeSlots)
    : loop_(loop), stream_(stream), socketPath_(std::move(socketPath)), readers_(loop),
      makeSlots_(std::move(makeSlots)), maker_([this] { makerLoop(); }),
      listener_(loop, socketPath_, allowedUid, "tap", [this](platform::ScopedFd fd) { accept(std::move(fd)); },
                readerRate) {}

// The maker is joined first, so no job can use the publisher's members once they are destroyed; a
// job already running is waited for. Dropping the readers afterwards gives back the stream start
// each of them took.
TapPublisher::~TapPublisher() {
  {
    std::lock_guard hold(jobsMutex_);
    stopping_ = true;
  }
  jobsWake_.notify_one();
  maker_.join();
  for (uint64_t id : readers_.ids()) {
    drop(id, nullptr);
  }
}

void TapPublisher::toMaker(std::function<void()> job) {
  {
    std::lock_guard hold(jobsMutex_);
    jobs_.push_back(std::move(job));
  }
  jobsWake_.notify_one();
}

void TapPublisher::makerLoop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock hold(jobsMutex_);
      jobsWake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
      // Tested before the queue, so jobs still waiting at shutdown are discarded rather than run.
      if (stopping_) {
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the mutex released: a slow job must not make the loop thread wait in toMaker().
    job();
  }
}

void TapPublisher::accept(platform::ScopedFd fd) {
  if (hungUp(fd.get())) {
    return; // a connect-and-close costs no slots
  }
  // Set even if this connection is then refused, so that requestSets() keeps a spare from now on.
  keepSpare_ = true;
  if (!makeRoom()) {
    listener_.refusals().refused("already " + std::to_string(maxReaders) + " readers, all of them reading",
                                 PeerListener::nowNs());
    return;
  }
  if (spare_) {
    admit(std::move(fd), std::move(spare_));
  } else {
    waiting_.push_back(std::move(fd));
  }
  requestSets();
}

void TapPublisher::dropGoneArrivals() {
  std::erase_if(waiting_, [](const platform::ScopedFd& fd) { return hungUp(fd.get()); });
}

// Readers and waiting arrivals share the maxReaders places. Since accept() adds one connection at
// a time and only after this succeeds, dropping a single reader is enough.
bool TapPublisher::makeRoom() {
  dropGoneArrivals();
  if (readers_.size() + waiting_.size() < maxReaders) {
    return true;
  }
  if (auto idle = readers_.oldest([](const TapPeer& r) { return !r.released; })) {
    drop(*idle, "it never read while a newer reader waited");
    return true;
  }
  // Every remaining reader has released at least once. Among those that hold a slot and are past
  // stallAfter, the one with the oldest release goes: with last releases 1.2 s and 3 s ago, the
  // second is dropped. A reader holding no slot is merely waiting for a frame and is spared.
  const auto now = Clock::now();
  std::optional<uint64_t> stalled;
  Clock::time_point since = now;
  for (uint64_t id : readers_.ids()) {
    const auto* r = readers_.find(id);
    if (r->slots->lentCount() > 0 && now - r->lastRelease >= stallAfter && r->lastRelease < since) {
      stalled = id;
      since = r->lastRelease;
    }
  }
  if (stalled) {
    drop(*stalled, "it stopped reading while a newer reader waited");
    return true;
  }
  return false;
}

void TapPublisher::requestSets() {
  // Sets in flight count against the need: with two arrivals, no spare and one set in flight,
  // wanted is 3 and two more jobs are queued. Extra sets are not cancelled if arrivals leave.
  const size_t wanted = waiting_.size() + (keepSpare_ && !spare_ ? 1 : 0);
  for (; setsInFlight_ < wanted; ++setsInFlight_) {
    // The results sit behind shared pointers because std::function needs a copyable callable,
    // which a captured unique_ptr would prevent.
    toMaker([this, alive = std::weak_ptr<int>(alive_)] {
      auto made = std::make_shared<std::unique_ptr<FrameSlotPool>>();
      auto error = std::make_shared<std::string>();
      try {
        *made = makeSlots_();
      } catch (const platform::IpcError& e) {
        *error = e.what();
      }
      loop_.post([this, alive, made, error] {
        // alive_ dies with the publisher, so work posted before destruction but run after it does
        // nothing. This relies on both happening on the loop thread.
        if (alive.lock()) {
          setMade(std::move(*made), *error);
        }
      });
    });
  }
}

// A set is not tied to the arrival that caused its request: whichever connection is oldest now
// gets it. If nobody waits and a spare exists, the set is freed here.
void TapPublisher::setMade(std::unique_ptr<FrameSlotPool> slots, const std::string& error) {
  --setsInFlight_;
  dropGoneArrivals();
  if (!slots) {
    // No spare either until a reader comes again: making keeps failing
    // (shared memory refused), and retrying in a loop would not help.
    keepSpare_ = false;
    if (!waiting_.empty()) {
      waiting_.pop_front();
      // One failure refuses one arrival; requestSets() below still tries for the others.
      listener_.refusals().refused("its slots could not be made: " + error, PeerListener::nowNs());
    }
  } else if (!waiting_.empty()) {
    platform::ScopedFd fd = std::move(waiting_.front());
    waiting_.pop_front();
    admit(std::move(fd), std::move(slots));
  } else if (!spare_) {
    spare_ = std::move(slots);
  }
  requestSets();
}

void TapPublisher::admit(platform::ScopedFd fd, std::unique_ptr<FrameSlotPool> slots) {
  std::vector<int> fds = slots->fds();
  if (platform::sendStruct(fd.get(), wire::BindMessage{}, fds) != 0) {
    if (!spare_) {
      spare_ = std::move(slots); // nothing was sent: the set is as good as new
    }
    return;
  }
  // Shared with the maker job, so the memory stays mapped while its pages are written even if the
  // reader is dropped meanwhile.
  std::shared_ptr<FrameSlotPool> shared = std::move(slots);
  const uint64_t id = readers_.add(std::move(fd), TapPeer{shared, false, false, Clock::now()},
                                   [this](uint64_t reader) { onReadable(reader); });
  stream_.startStream();
  toMaker([this, alive = std::weak_ptr<int>(alive_), id, shared] {
    makeReservePages(*shared);
    loop_.post([this, alive, id, made = shared.get()] {
      if (alive.lock()) {
        reserveMade(id, made);
      }
    });
  });
}

void TapPublisher::reserveMade(uint64_t id, const FrameSlotPool* slots) {
  auto* reader = readers_.find(id);
  // The pointer is only compared, never dereferenced, as the pool may already be gone.
  if (reader && reader->slots.get() == slots) {
    reader->reserveReady = true;
  }
}

void TapPublisher::onReadable(uint64_t id) {
  std::byte buffer[wire::maxMessageBytes];
  for (;;) {
    auto* reader = readers_.find(id);
    if (!reader) {
      return;
    }
    ReceivedMessage m = platform::receiveMessage(reader->fd.get(), buffer);
    if (m.status == ReceivedMessage::Status::wouldBlock) {
      return;
    }
    if (m.status != ReceivedMessage::Status::message) {
      drop(id, nullptr);
      return;
    }
    auto release = wire::decode<wire::ReleaseMessage>(std::span<const std::byte>(buffer, m.size));
    // markReturned() fails for a slot that is not lent, so a repeated release ends the connection.
    if (m.truncated || !m.fds.empty() || !release || !reader->slots->markReturned(release->slot)) {
      drop(id, "malformed message or a slot it does not hold");
      return;
    }
    reader->released = true;
    reader->lastRelease = Clock::now();
  }
}

void TapPublisher::publish(const VideoFrameView& frame, int64_t hostTimeNs) {
  // Take in releases that arrived since the loop last looked, so a reader that
  // keeps up is never counted as skipping because of event order.
  for (uint64_t id : readers_.ids()) {
    onReadable(id);
  }
  std::vector<uint64_t> broken;
  for (uint64_t id : readers_.ids()) {
    auto* reader = readers_.find(id);
    std::optional<uint32_t> slot = reader->slots->firstHome();
    // Slot 0 is usable from admission; the others wait for reserveMade().
    if (slot && *slot != 0 && !reader->reserveReady) {
      slot.reset(); // its pages are still being made
    }
    if (!slot) {
      ++framesSkipped_;
      continue;
    }
    uint8_t* dst = reader->slots->data(*slot);
    if (frame.stride == wire::frameStride) {
      // One copy: the C library makes a copy this large without reading the
      // destination first, and a row at a time (7.5 KB) took twice as long.
      std::memcpy(dst, frame.pixels, static_cast<size_t>(frame.height) * wire::frameStride);
    } else {
      // Source rows have a different stride, so each is placed at the wire stride and only
      // frameStride bytes of it are copied.
      for (int y = 0; y < frame.height; ++y) {
        std::memcpy(dst + static_cast<size_t>(y) * wire::frameStride,
                    frame.pixels + static_cast<size_t>(y) * frame.stride, wire::frameStride);
      }
    }
    wire::FrameMessage m{.slot = *slot, .seq = frame.seq, .ptsNs = hostTimeNs, .durationNs = frame.durationNs};
    int err = platform::sendStruct(reader->fd.get(), m);
    if (err == 0) {
      // Marked only after a successful send. On EAGAIN the reader never hears of the slot, so it
      // stays home and the next frame can overwrite it.
      reader->slots->markLent(*slot);
      ++framesPublished_;
    } else if (err == EAGAIN) {
      ++framesSkipped_;
    } else {
      broken.push_back(id);
    }
  }
  // Broken readers go after the loop, so stopStream() is not called while frames are still being
  // handed out.
  for (uint64_t id : broken) {
    drop(id, nullptr);
  }
  logSkips();
}

void TapPublisher::logSkips() {
  const uint64_t skipped = framesSkipped_ - skippedLogged_;
  if (skipped == 0) {
    return;
  }
  const auto now = Clock::now();
  // Skips inside the interval are not lost: skippedLogged_ moves only when a line is written.
  // After a line at 0 s, 10 skips by 2 s stay pending and are included in the first line written
  // from 5 s on.
  if (lastSkipLog_ && now - *lastSkipLog_ < skipLogInterval) {
    return;
  }
  cameraLog().info("tap: {} frames skipped for readers that still held both slots", skipped);
  skippedLogged_ = framesSkipped_;
  lastSkipLog_ = now;
}

PublisherStatus TapPublisher::status() const {
  return PublisherStatus{.name = "tap",
                         .enabled = true,
                         .readers = static_cast<uint32_t>(readers_.size()),
                         .framesPublished = framesPublished_,
                         .framesSkipped = framesSkipped_,
                         .detail = socketPath_.string()};
}

void TapPublisher::drop(uint64_t id, const char* why) {
  // A second drop of the same id ends here, which keeps stopStream() at one call per reader. A
  // null why means an ordinary departure and logs nothing.
  if (!readers_.remove(id)) {
    return;
  }
  if (why) {
    cameraLog().error("tap reader dropped: {}", why);
  }
  stream_.stopStream();
}

} // namespace lanternfly
