#pragma once
// The open connections of one of the daemon's sockets, each with its own
// state, by id. A removed connection stops being watched at once and is
// destroyed after the current events, so a connection may remove itself from
// inside its own callback.
//
// Lives on the daemon's loop thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <sys/epoll.h>

#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"

namespace lanternfly {

template <class State> class PeerConnections final {
public:
  struct Peer : State {
    platform::ScopedFd fd;
    EventLoop::Watch watch;
  };

  explicit PeerConnections(EventLoop& loop) : loop_(loop) {}

  // Watches `fd` with `state`; `onReadable(id)` runs whenever it has input.
  uint64_t add(platform::ScopedFd fd, State state, std::function<void(uint64_t)> onReadable) {
    uint64_t id = nextId_++;
    auto peer = std::make_shared<Peer>(Peer{std::move(state), std::move(fd), {}});
    peer->watch = loop_.watch(peer->fd.get(), EPOLLIN, [id, cb = std::move(onReadable)](uint32_t) { cb(id); });
    peers_.emplace(id, std::move(peer));
    return id;
  }
  Peer* find(uint64_t id) {
    auto it = peers_.find(id);
    return it == peers_.end() ? nullptr : it->second.get();
  }
  // False when `id` is not (or no longer) open.
  bool remove(uint64_t id) {
    auto it = peers_.find(id);
    if (it == peers_.end()) {
      return false;
    }
    std::shared_ptr<Peer> doomed = std::move(it->second);
    peers_.erase(it);
    doomed->watch.reset();
    loop_.releaseLater(std::move(doomed));
    return true;
  }
  // The oldest open connection for which `pred(peer)` holds.
  template <class Pred> std::optional<uint64_t> oldest(Pred pred) const {
    for (const auto& [id, peer] : peers_) { // ids only grow: map order is age
      if (pred(*peer)) {
        return id;
      }
    }
    return std::nullopt;
  }
  size_t size() const { return peers_.size(); }
  bool empty() const { return peers_.empty(); }
  std::vector<uint64_t> ids() const {
    std::vector<uint64_t> out;
    for (const auto& entry : peers_) {
      out.push_back(entry.first);
    }
    return out;
  }

private:
  EventLoop& loop_;
  std::map<uint64_t, std::shared_ptr<Peer>> peers_;
  uint64_t nextId_ = 1;
};

} // namespace lanternfly
