#pragma once
// A listening socket of the daemon that lets in only peers running as the
// daemon's own user (SO_PEERCRED); anyone else is logged and closed before a
// byte is read. Each accepted connection goes to `onPeer`. At most
// maxAcceptsPerWakeup connections are taken per wakeup, so a burst of
// connections never keeps the loop from frames and requests. With a rate
// limit, a process that opens connections faster than it allows has the
// extra ones closed at once (one log line each time a process goes over).
//
// Lives on the daemon's loop thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeerRateLimit.h"

namespace lanternfly {

class PeerListener final {
public:
  using OnPeer = std::function<void(platform::ScopedFd peer)>;
  static constexpr int maxAcceptsPerWakeup = 4;

  // Listens at `path` (replacing a stale socket file). `what` names the
  // socket in log lines. Throws platform::IpcError.
  PeerListener(EventLoop& loop, const std::filesystem::path& path, int64_t allowedUid, std::string what,
               OnPeer onPeer, std::optional<PeerRateLimit::Rate> rate = std::nullopt);
  // Connections closed for coming too fast.
  uint64_t refusedForRate() const { return refusedForRate_; }

private:
  void acceptPending();

  const int64_t allowedUid_;
  const std::string what_;
  const OnPeer onPeer_;
  std::optional<PeerRateLimit> rate_;
  int64_t lastRefusedPid_ = -1; // logged once until another process is refused
  uint64_t refusedForRate_ = 0;
  platform::ScopedFd listener_;
  EventLoop::Watch watch_;
};

} // namespace lanternfly
