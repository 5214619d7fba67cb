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

namespace {
class HubSubscription final : public CameraDeviceSubscription {
public:
  HubSubscription(std::weak_ptr<CameraDeviceEventHub::State> state, uint64_t id)
      : state_(std::move(state)), id_(id) {}
  ~HubSubscription() override;

private:
  std::weak_ptr<CameraDeviceEventHub::State> state_;
  const uint64_t id_;
};
} // namespace

CameraDeviceEventHub::CameraDeviceEventHub() : state_(std::make_shared<State>()) {}
CameraDeviceEventHub::~CameraDeviceEventHub() = default;

std::unique_ptr<CameraDeviceSubscription> CameraDeviceEventHub::subscribe(CameraBackend::DeviceEventHandler handler) {
  std::lock_guard lock(state_->mutex);
  uint64_t id = state_->nextId++;
  state_->handlers.emplace(id, std::make_shared<CameraBackend::DeviceEventHandler>(std::move(handler)));
  return std::make_unique<HubSubscription>(state_, id);
}

void CameraDeviceEventHub::emit(const CameraDeviceEvent& event) {
  std::vector<std::shared_ptr<CameraBackend::DeviceEventHandler>> handlers;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, handler] : state_->handlers) {
      handlers.push_back(handler);
    }
  }
  for (const auto& handler : handlers) {
    (*handler)(event);
  }
}

bool CameraDeviceEventHub::hasSubscribers() const {
  std::lock_guard lock(state_->mutex);
  return !state_->handlers.empty();
}

HubSubscription::~HubSubscription() {
  if (auto state = state_.lock()) {
    std::lock_guard lock(state->mutex);
    state->handlers.erase(id_);
  }
}

} // namespace lanternfly::platform
