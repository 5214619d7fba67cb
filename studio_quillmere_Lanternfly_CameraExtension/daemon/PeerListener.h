#pragma once
// A listening socket of the daemon that lets in only peers running as the
// daemon's own user (SO_PEERCRED); anyone else is logged and closed before a
// byte is read. Each accepted connection goes to `onPeer`. At most
// maxAcceptsPerWakeup connections are taken per wakeup, so a burst of
// connections never keeps the loop from frames and requests. With a rate
// limit, a process that opens connections faster than it allows has the
// extra ones closed at once (one log line each time a process goes over),
// and when a wakeup's whole quota went on such a storm the listener is not
// watched for stormPause: the storm then waits in (or is turned away by)
// the kernel's backlog instead of keeping the loop busy taking and closing
// connections, so frames and requests keep their time. Connections that
// come meanwhile wait at most that long. Refusals, its own and its owner's
// (a socket with every place taken), go to one RefusalLog: a line a second
// at most, with their number.
//
// Lives on the daemon's loop thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeerRateLimit.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeriodicTimer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/RefusalLog.h"

namespace lanternfly {

class PeerListener final {
public:
  using OnPeer = std::function<void(platform::ScopedFd peer)>;
  static constexpr int maxAcceptsPerWakeup = 4;
  static constexpr std::chrono::milliseconds stormPause{20};

  // Listens at `path` (replacing a stale socket file). `what` names the
  // socket in log lines. Throws platform::IpcError.
  PeerListener(EventLoop& loop, const std::filesystem::path& path, int64_t allowedUid, std::string what,
               OnPeer onPeer, std::optional<PeerRateLimit::Rate> rate = std::nullopt);
  // Connections closed for coming too fast.
  uint64_t refusedForRate() const { return refusedForRate_; }
  // Times the listener paused for a storm.
  uint64_t stormPauses() const { return stormPauses_; }
  // Where this socket's refused connections are counted and logged.
  RefusalLog& refusals() { return refusals_; }
  // The monotonic clock the listener's decisions use, in ns.
  static int64_t nowNs();

private:
  void acceptPending();
  void watchListener();
  void pauseForStorm();

  EventLoop& loop_;
  const int64_t allowedUid_;
  const std::string what_;
  const OnPeer onPeer_;
  std::optional<PeerRateLimit> rate_;
  RefusalLog refusals_;
  uint64_t refusedForRate_ = 0;
  uint64_t stormPauses_ = 0;
  platform::ScopedFd listener_;
  EventLoop::Watch watch_;                // empty while paused
  std::unique_ptr<PeriodicTimer> resume_; // ends a pause (with a rate limit only)
};

} // namespace lanternfly
