#include "studio_quillmere_Lanternfly_CameraExtension/daemon/TapPublisher.h"

#include <cstring>

#include "platform/ipc/IpcError.h"
#include "platform/ipc/SeqpacketSocket.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionStreamSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameSlotPool.h"

namespace lanternfly {

namespace wire = WireProtocol;
using platform::ReceivedMessage;

std::unique_ptr<FrameSlotPool> TapPublisher::makeReaderSlots() {
  auto slots = std::make_unique<FrameSlotPool>(FrameSlotPool::create(wire::slotCount, wire::frameBytes));
  // The reserve slot too: a reader that falls a frame behind would otherwise
  // make its pages on the loop, as a frame is copied in.
  for (uint32_t slot = 1; slot < slots->count(); ++slot) {
    std::memset(slots->data(slot), 0, slots->slotBytes());
  }
  return slots;
}

TapPublisher::TapPublisher(EventLoop& loop, CameraExtensionStreamSource& stream, std::filesystem::path socketPath,
                           int64_t allowedUid, SlotMaker makeSlots)
    : loop_(loop), stream_(stream), socketPath_(std::move(socketPath)), readers_(loop),
      makeSlots_(std::move(makeSlots)), slotThread_([this] { makeSlotsForArrivals(); }),
      listener_(loop, socketPath_, allowedUid, "tap", [this](platform::ScopedFd fd) { accept(std::move(fd)); },
                readerRate) {}

TapPublisher::~TapPublisher() {
  {
    std::lock_guard hold(arrivalsMutex_);
    stopping_ = true;
  }
  arrivalsWake_.notify_one();
  slotThread_.join();
  for (uint64_t id : readers_.ids()) {
    drop(id, nullptr);
  }
}

void TapPublisher::accept(platform::ScopedFd fd) {
  if (readers_.size() + arriving_ >= maxReaders) {
    auto idle = readers_.oldest([](const TapPeer& r) { return !r.released; });
    if (!idle) {
      cameraLog().error("tap reader refused: already {} readers", readers_.size() + arriving_);
      return;
    }
    drop(*idle, "it never read while a newer reader waited");
  }
  ++arriving_;
  {
    std::lock_guard hold(arrivalsMutex_);
    waitingForSlots_.push_back(std::move(fd));
  }
  arrivalsWake_.notify_one();
}

void TapPublisher::makeSlotsForArrivals() {
  for (;;) {
    auto arrival = std::make_shared<Arrival>();
    {
      std::unique_lock hold(arrivalsMutex_);
      arrivalsWake_.wait(hold, [this] { return stopping_ || !waitingForSlots_.empty(); });
      if (stopping_) {
        return;
      }
      arrival->fd = std::move(waitingForSlots_.front());
      waitingForSlots_.pop_front();
    }
    try {
      arrival->slots = makeSlots_();
    } catch (const platform::IpcError& e) {
      arrival->error = e.what();
    }
    loop_.post([this, alive = std::weak_ptr<int>(alive_), arrival] {
      if (alive.lock()) {
        admit(*arrival);
      }
    });
  }
}

void TapPublisher::admit(Arrival& arrival) {
  --arriving_;
  if (!arrival.slots) {
    cameraLog().error("tap reader refused: {}", arrival.error);
    return;
  }
  std::vector<int> fds = arrival.slots->fds();
  if (platform::sendStruct(arrival.fd.get(), wire::BindMessage{}, fds) != 0) {
    return;
  }
  readers_.add(std::move(arrival.fd), TapPeer{std::move(arrival.slots)}, [this](uint64_t id) { onReadable(id); });
  stream_.startStream();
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
    if (m.truncated || !m.fds.empty() || !release || !reader->slots->markReturned(release->slot)) {
      drop(id, "malformed message or a slot it does not hold");
      return;
    }
    reader->released = true;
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
    if (!slot) {
      ++framesSkipped_;
      continue;
    }
    uint8_t* dst = reader->slots->data(*slot);
    for (int y = 0; y < frame.height; ++y) {
      std::memcpy(dst + static_cast<size_t>(y) * wire::frameStride,
                  frame.pixels + static_cast<size_t>(y) * frame.stride, wire::frameStride);
    }
    wire::FrameMessage m{.slot = *slot, .seq = frame.seq, .ptsNs = hostTimeNs, .durationNs = frame.durationNs};
    int err = platform::sendStruct(reader->fd.get(), m);
    if (err == 0) {
      reader->slots->markLent(*slot);
      ++framesPublished_;
    } else if (err == EAGAIN) {
      ++framesSkipped_;
    } else {
      broken.push_back(id);
    }
  }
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
  const auto now = std::chrono::steady_clock::now();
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
  if (!readers_.remove(id)) {
    return;
  }
  if (why) {
    cameraLog().error("tap reader dropped: {}", why);
  }
  stream_.stopStream();
}

} // namespace lanternfly
