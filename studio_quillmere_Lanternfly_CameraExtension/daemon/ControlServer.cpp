/*
 * Runs the request and answer exchange over the connections the listener accepts. accept() stores
 * each one and starts the idle timer if needed, onReadable() passes messages to the handler and
 * sends back its text, and dropIdle() closes peers whose lastActive is too old. Closing goes
 * through drop(), after which a pointer from connections_.find() for that peer must not be used.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/ControlServer.h"

#include <algorithm>

#include "platform/ipc/SeqpacketSocket.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"

namespace lanternfly {

using platform::ReceivedMessage;

ControlServer::ControlServer(EventLoop& loop, const std::filesystem::path& socketPath, int64_t allowedUid,
                             Handler handler, std::chrono::milliseconds requestTimeout)
    : handler_(std::move(handler)), connections_(loop), requestTimeout_(requestTimeout),
      idleDeadlines_(loop, [this] { dropIdle(); }),
      listener_(loop, socketPath, allowedUid, "control", [this](platform::ScopedFd fd) { accept(std::move(fd)); }) {}

void ControlServer::accept(platform::ScopedFd fd) {
  if (connections_.size() >= maxConnections) {
    // Every request is answered at once, so open connections are idle ones:
    // the oldest makes room rather than lock the application out.
    if (auto oldest = connections_.oldest([](const auto&) { return true; })) {
      cameraLog().error("control connection closed: {} open, a newer one waits", maxConnections);
      drop(*oldest);
    }
  }
  connections_.add(std::move(fd), {std::chrono::steady_clock::now()}, [this](uint64_t id) { onReadable(id); });
  if (!idleDeadlines_.active()) {
    // The check runs at half the timeout: with 5000 ms that is every 2500 ms, so a silent peer is
    // closed after about 5 to 7.5 seconds. The floor of 1 keeps the period above zero.
    idleDeadlines_.start(std::max<int64_t>(1, std::chrono::nanoseconds(requestTimeout_).count() / 2));
  }
}

void ControlServer::dropIdle() {
  const auto now = std::chrono::steady_clock::now();
  for (uint64_t id : connections_.ids()) {
    if (now - connections_.find(id)->lastActive >= requestTimeout_) {
      drop(id);
    }
  }
  // With no peers left the timer stops; accept() starts it again.
  if (connections_.empty()) {
    idleDeadlines_.cancel();
  }
}

void ControlServer::onReadable(uint64_t id) {
  auto* c = connections_.find(id);
  if (!c) {
    return;
  }
  char buffer[maxRequestBytes];
  // Reads until the socket would block, so requests queued together are answered in order within
  // one call.
  for (;;) {
    ReceivedMessage m = platform::receiveMessage(c->fd.get(), std::as_writable_bytes(std::span(buffer)));
    if (m.status == ReceivedMessage::Status::wouldBlock) {
      return;
    }
    // A hang-up, an error, a request too long for the buffer or one carrying descriptors ends the
    // connection without an answer.
    if (m.status != ReceivedMessage::Status::message || m.truncated || !m.fds.empty()) {
      drop(id);
      return;
    }
    std::string answer = handler_(std::string_view(buffer, m.size));
    if (platform::sendMessage(c->fd.get(), std::as_bytes(std::span(answer.data(), answer.size()))) != 0) {
      drop(id);
      return;
    }
    c->lastActive = std::chrono::steady_clock::now();
  }
}

void ControlServer::drop(uint64_t id) { connections_.remove(id); }

} // namespace lanternfly
