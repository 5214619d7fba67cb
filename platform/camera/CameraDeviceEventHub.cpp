/*
 * Keeps handlers under rising ids in a state block that subscriptions reach through weak pointers,
 * so ending one after the hub is gone does nothing. Events go out in order of subscription, from a
 * copy of the list taken under the mutex.
 */
#include "platform/camera/CameraDeviceEventHub.h"

#include <map>
#include <mutex>
#include <vector>

namespace lanternfly::platform {

struct CameraDeviceEventHub::State {
  mutable std::mutex mutex;
  std::map<uint64_t, std::shared_ptr<CameraBackend::DeviceEventHandler>> handlers;
  uint64_t nextId = 1;
};

CameraDeviceEventHub::CameraDeviceEventHub() : state_(std::make_shared<State>()) {}
CameraDeviceEventHub::~CameraDeviceEventHub() = default;

Subscription CameraDeviceEventHub::subscribe(CameraBackend::DeviceEventHandler handler) {
  std::lock_guard lock(state_->mutex);
  uint64_t id = state_->nextId++;
  state_->handlers.emplace(id, std::make_shared<CameraBackend::DeviceEventHandler>(std::move(handler)));
  std::weak_ptr<State> weak = state_;
  return Subscription([weak, id] {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      state->handlers.erase(id);
    }
  });
}

void CameraDeviceEventHub::emit(const CameraDeviceEvent& event) {
  std::vector<std::shared_ptr<CameraBackend::DeviceEventHandler>> handlers;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, handler] : state_->handlers) {
      handlers.push_back(handler);
    }
  }
  // The mutex is released by now, so a handler may subscribe, unsubscribe or emit without
  // deadlock. The copied pointers keep a handler alive if it is dropped meanwhile.
  for (const auto& handler : handlers) {
    (*handler)(event);
  }
}

bool CameraDeviceEventHub::hasSubscribers() const {
  std::lock_guard lock(state_->mutex);
  return !state_->handlers.empty();
}

} // namespace lanternfly::platform
