#pragma once
// The daemon's control socket (control.sock): each message is one request
// ("DESCRIBE", "STATUS"), answered with one message of JSON text. Peers of
// another user are closed at once. With maxConnections open, a new connection
// closes the oldest. A connection that sends no request within
// `requestTimeout` of connecting or of its last answer is closed, so idle
// peers do not stay open until a crowd of them forces them out.
//
// Lives on the daemon's loop thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeerConnections.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeerListener.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeriodicTimer.h"

namespace lanternfly {

class ControlServer final {
public:
  using Handler = std::function<std::string(std::string_view request)>;
  static constexpr size_t maxConnections = 16;
  static constexpr size_t maxRequestBytes = 4096;
  static constexpr std::chrono::milliseconds defaultRequestTimeout{5000};

  // Throws platform::IpcError.
  ControlServer(EventLoop& loop, const std::filesystem::path& socketPath, int64_t allowedUid, Handler handler,
                std::chrono::milliseconds requestTimeout = defaultRequestTimeout);
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

private:
  struct ControlPeer {
    std::chrono::steady_clock::time_point lastActive; // connected, or last answered
  };
  void accept(platform::ScopedFd fd);
  void onReadable(uint64_t id);
  void drop(uint64_t id);
  void dropIdle();

  const Handler handler_;
  PeerConnections<ControlPeer> connections_;
  const std::chrono::milliseconds requestTimeout_;
  PeriodicTimer idleDeadlines_;
  PeerListener listener_; // last: accepts only once everything above exists
};

} // namespace lanternfly
