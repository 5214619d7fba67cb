#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeerListener.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/ipc/IpcError.h"
#include "platform/ipc/SeqpacketSocket.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"

namespace lanternfly {

PeerListener::PeerListener(EventLoop& loop, const std::filesystem::path& path, int64_t allowedUid, std::string what,
                           OnPeer onPeer, std::optional<PeerRateLimit::Rate> rate)
    : loop_(loop), allowedUid_(allowedUid), what_(std::move(what)), onPeer_(std::move(onPeer)), refusals_(what_),
      listener_(platform::listenSeqpacket(path)) {
  if (rate) {
    rate_.emplace(*rate);
    resume_ = std::make_unique<PeriodicTimer>(loop, [this] {
      refusals_.flush(nowNs());
      watchListener();
    });
  }
  watchListener();
}

int64_t PeerListener::nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void PeerListener::watchListener() {
  watch_ = loop_.watch(listener_.get(), EPOLLIN, [this](uint32_t) { acceptPending(); });
}

void PeerListener::pauseForStorm() {
  watch_.reset();
  resume_->startOnce(std::chrono::nanoseconds(stormPause).count());
  ++stormPauses_;
}

void PeerListener::acceptPending() {
  // The rest wait in the backlog; the listener stays readable, so the loop
  // comes back for them after the other ready events.
  int refusedNow = 0;
  for (int n = 0; n < maxAcceptsPerWakeup; ++n) {
    platform::ScopedFd fd = platform::acceptSeqpacket(listener_.get());
    if (!fd) {
      return;
    }
    // One call tells both who the peer runs as and which process it is.
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool known = ::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred;
    const int64_t uid = known ? int64_t{cred.uid} : -1;
    if (uid != allowedUid_) {
      refusals_.refused("peer uid " + std::to_string(uid) + " is not the daemon's user", nowNs());
      continue;
    }
    if (rate_) {
      const int64_t pid = known ? int64_t{cred.pid} : -1;
      const int64_t now = nowNs();
      if (!rate_->admit(pid, now)) {
        ++refusedForRate_;
        ++refusedNow;
        refusals_.refused("process " + std::to_string(pid) + " connects faster than allowed", now);
        continue;
      }
    }
    onPeer_(std::move(fd));
  }
  // The whole quota went, part of it to a process over its rate: more of
  // the same is waiting.
  if (refusedNow > 0) {
    pauseForStorm();
  }
}

} // namespace lanternfly
