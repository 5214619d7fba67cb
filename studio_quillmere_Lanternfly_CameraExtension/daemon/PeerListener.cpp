#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeerListener.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <chrono>

#include "platform/ipc/SeqpacketSocket.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"

namespace lanternfly {

PeerListener::PeerListener(EventLoop& loop, const std::filesystem::path& path, int64_t allowedUid, std::string what,
                           OnPeer onPeer, std::optional<PeerRateLimit::Rate> rate)
    : allowedUid_(allowedUid), what_(std::move(what)), onPeer_(std::move(onPeer)),
      listener_(platform::listenSeqpacket(path)) {
  if (rate) {
    rate_.emplace(*rate);
  }
  watch_ = loop.watch(listener_.get(), EPOLLIN, [this](uint32_t) { acceptPending(); });
}

void PeerListener::acceptPending() {
  // The rest wait in the backlog; the listener stays readable, so the loop
  // comes back for them after the other ready events.
  for (int n = 0; n < maxAcceptsPerWakeup; ++n) {
    platform::ScopedFd fd = platform::acceptSeqpacket(listener_.get());
    if (!fd) {
      return;
    }
    int64_t uid = platform::peerUid(fd.get());
    if (uid != allowedUid_) {
      cameraLog().error("{} connection refused: peer uid {} is not the daemon's user", what_, uid);
      continue;
    }
    if (rate_) {
      ucred cred{};
      socklen_t len = sizeof cred;
      const int64_t pid = ::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : -1;
      const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
      if (!rate_->admit(pid, now)) {
        ++refusedForRate_;
        if (pid != lastRefusedPid_) {
          lastRefusedPid_ = pid;
          cameraLog().error("{} connections of process {} refused: it connects faster than allowed", what_, pid);
        }
        continue;
      }
    }
    onPeer_(std::move(fd));
  }
}

} // namespace lanternfly
