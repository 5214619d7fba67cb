#pragma once
// A listening socket of the daemon that lets in only peers running as the
// daemon's own user (SO_PEERCRED); anyone else is logged and closed before a
// byte is read. Each accepted connection goes to `onPeer`. At most
// maxAcceptsPerWakeup connections are taken per wakeup, so a burst of
// connections never keeps the loop from frames and requests.
//
// Lives on the daemon's loop thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"

namespace lanternfly {

class PeerListener final {
public:
  using OnPeer = std::function<void(platform::ScopedFd peer)>;
  static constexpr int maxAcceptsPerWakeup = 4;

  // Listens at `path` (replacing a stale socket file). `what` names the
  // socket in log lines. Throws platform::IpcError.
  PeerListener(EventLoop& loop, const std::filesystem::path& path, int64_t allowedUid, std::string what,
               OnPeer onPeer);

private:
  void acceptPending();

  const int64_t allowedUid_;
  const std::string what_;
  const OnPeer onPeer_;
  platform::ScopedFd listener_;
  EventLoop::Watch watch_;
};

} // namespace lanternfly
