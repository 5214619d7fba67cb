#pragma once
// The daemon's control socket (control.sock): each message is one request
// ("DESCRIBE", "STATUS"), answered with one message of JSON text. Peers of
// another user are closed at once.
//
// Lives on the daemon's loop thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"

namespace lanternfly {

class ControlServer final {
public:
  using Handler = std::function<std::string(std::string_view request)>;
  static constexpr size_t maxConnections = 16;
  static constexpr size_t maxRequestBytes = 4096;

  // Throws platform::IpcError.
  ControlServer(EventLoop& loop, const std::filesystem::path& socketPath, int64_t allowedUid, Handler handler);
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

private:
  struct Connection {
    platform::ScopedFd fd;
    EventLoop::Watch watch;
  };
  void acceptPending();
  void onReadable(uint64_t id);
  void drop(uint64_t id);

  EventLoop& loop_;
  const int64_t allowedUid_;
  const Handler handler_;
  platform::ScopedFd listener_;
  EventLoop::Watch listenWatch_;
  std::map<uint64_t, std::shared_ptr<Connection>> connections_;
  uint64_t nextId_ = 1;
};

} // namespace lanternfly
