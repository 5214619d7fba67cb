#include "studio_quillmere_Lanternfly_CameraExtension/daemon/ControlServer.h"

#include <sys/epoll.h>

#include "platform/ipc/SeqpacketSocket.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"

namespace lanternfly {

using platform::ReceivedMessage;

ControlServer::ControlServer(EventLoop& loop, const std::filesystem::path& socketPath, int64_t allowedUid,
                             Handler handler)
    : loop_(loop), allowedUid_(allowedUid), handler_(std::move(handler)),
      listener_(platform::listenSeqpacket(socketPath)) {
  listenWatch_ = loop_.watch(listener_.get(), EPOLLIN, [this](uint32_t) { acceptPending(); });
}

void ControlServer::acceptPending() {
  while (platform::ScopedFd fd = platform::acceptSeqpacket(listener_.get())) {
    int64_t uid = platform::peerUid(fd.get());
    if (uid != allowedUid_ || connections_.size() >= maxConnections) {
      cameraLog().error("control connection refused (peer uid {})", uid);
      continue;
    }
    uint64_t id = nextId_++;
    auto c = std::make_shared<Connection>();
    c->fd = std::move(fd);
    c->watch = loop_.watch(c->fd.get(), EPOLLIN, [this, id](uint32_t) { onReadable(id); });
    connections_.emplace(id, std::move(c));
  }
}

void ControlServer::onReadable(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) {
    return;
  }
  std::shared_ptr<Connection> c = it->second;
  char buffer[maxRequestBytes];
  for (;;) {
    ReceivedMessage m = platform::receiveMessage(c->fd.get(), std::as_writable_bytes(std::span(buffer)));
    if (m.status == ReceivedMessage::Status::wouldBlock) {
      return;
    }
    if (m.status != ReceivedMessage::Status::message || m.truncated || !m.fds.empty()) {
      drop(id);
      return;
    }
    std::string answer = handler_(std::string_view(buffer, m.size));
    if (platform::sendMessage(c->fd.get(), std::as_bytes(std::span(answer.data(), answer.size()))) != 0) {
      drop(id);
      return;
    }
  }
}

void ControlServer::drop(uint64_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) {
    return;
  }
  std::shared_ptr<Connection> doomed = std::move(it->second);
  connections_.erase(it);
  doomed->watch.reset();
  loop_.post([doomed] {});
}

} // namespace lanternfly
