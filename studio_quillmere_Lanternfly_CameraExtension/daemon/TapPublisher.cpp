#include "studio_quillmere_Lanternfly_CameraExtension/daemon/TapPublisher.h"

#include <cstring>

#include <sys/epoll.h>

#include "platform/ipc/IpcError.h"
#include "platform/ipc/SeqpacketSocket.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionStreamSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameSlotPool.h"

namespace lanternfly {

namespace wire = WireProtocol;
using platform::ReceivedMessage;

struct TapPublisher::Reader {
  platform::ScopedFd fd;
  EventLoop::Watch watch;
  std::unique_ptr<FrameSlotPool> slots;
};

TapPublisher::TapPublisher(EventLoop& loop, CameraExtensionStreamSource& stream, std::filesystem::path socketPath,
                           int64_t allowedUid)
    : loop_(loop), stream_(stream), socketPath_(std::move(socketPath)), allowedUid_(allowedUid),
      listener_(platform::listenSeqpacket(socketPath_)) {
  listenWatch_ = loop_.watch(listener_.get(), EPOLLIN, [this](uint32_t) { acceptPending(); });
}

TapPublisher::~TapPublisher() {
  while (!readers_.empty()) {
    drop(readers_.begin()->first, nullptr);
  }
}

void TapPublisher::acceptPending() {
  while (platform::ScopedFd fd = platform::acceptSeqpacket(listener_.get())) {
    int64_t uid = platform::peerUid(fd.get());
    if (uid != allowedUid_ || readers_.size() >= maxReaders) {
      cameraLog().error("tap reader refused (peer uid {}, {} readers)", uid, readers_.size());
      continue;
    }
    auto reader = std::make_shared<Reader>();
    try {
      reader->slots = std::make_unique<FrameSlotPool>(FrameSlotPool::create(wire::slotCount, wire::frameBytes));
    } catch (const platform::IpcError& e) {
      cameraLog().error("tap reader refused: {}", e.what());
      continue;
    }
    std::vector<int> fds = reader->slots->fds();
    if (platform::sendStruct(fd.get(), wire::BindMessage{}, fds) != 0) {
      continue;
    }
    uint64_t id = nextId_++;
    reader->fd = std::move(fd);
    reader->watch = loop_.watch(reader->fd.get(), EPOLLIN, [this, id](uint32_t) { onReadable(id); });
    readers_.emplace(id, std::move(reader));
    stream_.startStream();
  }
}

void TapPublisher::onReadable(uint64_t id) {
  std::byte buffer[wire::maxMessageBytes];
  for (;;) {
    auto it = readers_.find(id);
    if (it == readers_.end()) {
      return;
    }
    ReceivedMessage m = platform::receiveMessage(it->second->fd.get(), buffer);
    if (m.status == ReceivedMessage::Status::wouldBlock) {
      return;
    }
    if (m.status != ReceivedMessage::Status::message) {
      drop(id, nullptr);
      return;
    }
    auto release = wire::decode<wire::ReleaseMessage>(std::span<const std::byte>(buffer, m.size));
    if (m.truncated || !m.fds.empty() || !release || !it->second->slots->markReturned(release->slot)) {
      drop(id, "malformed message or a slot it does not hold");
      return;
    }
  }
}

void TapPublisher::publish(const VideoFrameView& frame, int64_t hostTimeNs) {
  // Take in releases that arrived since the loop last looked, so a reader that
  // keeps up is never counted as skipping because of event order.
  std::vector<uint64_t> ids;
  for (auto& [id, reader] : readers_) {
    ids.push_back(id);
  }
  for (uint64_t id : ids) {
    onReadable(id);
  }
  std::vector<uint64_t> broken;
  for (auto& [id, reader] : readers_) {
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
  auto it = readers_.find(id);
  if (it == readers_.end()) {
    return;
  }
  if (why) {
    cameraLog().error("tap reader dropped: {}", why);
  }
  std::shared_ptr<Reader> doomed = std::move(it->second);
  readers_.erase(it);
  doomed->watch.reset();
  loop_.post([doomed] {});
  stream_.stopStream();
}

} // namespace lanternfly
