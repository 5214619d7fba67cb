#pragma once
// The subscriber list behind CameraBackend::observeDevices(): backends (and
// test fakes) keep one hub and call emit() for each event.
//
// Thread-safe: subscribe, emit and dropping a subscription may happen on any
// thread. Handlers run outside the hub's lock; a handler dropped while an
// emit is running may still receive that one event.

#include <memory>

#include "platform/camera/CameraBackend.h"

namespace lanternfly::platform {

class CameraDeviceEventHub final {
public:
  CameraDeviceEventHub();
  ~CameraDeviceEventHub();
  CameraDeviceEventHub(const CameraDeviceEventHub&) = delete;
  CameraDeviceEventHub& operator=(const CameraDeviceEventHub&) = delete;

  Subscription subscribe(CameraBackend::DeviceEventHandler handler);
  void emit(const CameraDeviceEvent& event);
  bool hasSubscribers() const;

private:
  struct State; // shared with the subscriptions, which may outlive the hub
  std::shared_ptr<State> state_;
};

} // namespace lanternfly::platform
