// The virtual camera's sink binding: discovery every 0.25 s while unbound,
// the binding, the device-list listener and the invalidation.

#include "Lanternfly/FramePump/FramePump.h"
#include "Lanternfly/FramePump/SinkDiscovery.h"
#include "platform/Log.h"

namespace lanternfly {

// Keeps sinkQueue_ in step with the virtual camera's device: while it is empty, each discovery
// tick tries to bind, and while it is held, a tick only asks whether it has hung up. A listener
// call is posted to the pump first; like a hang-up, it drops the binding, and a later tick
// searches again. sinkBound_ follows sinkQueue_ as an atomic, and the main thread hears of each
// change through onSinkBound and onSinkLost.
void FramePump::installDeviceListListener() {
  if (deviceListListenerInstalled_) {
    return;
  }
  std::weak_ptr<FramePump> weak = weak_from_this();
  int status = virtualCamera_->installDeviceListListener([weak] {
    if (auto self = weak.lock()) {
      self->post([](FramePump& pump) { pump.deviceListChanged(); });
    }
  });
  if (status != 0) {
    log_.error("failed to install the virtual camera device-list listener: {}", status);
    return;
  }
  // Set only on success, so a call after a failed install tries again.
  deviceListListenerInstalled_ = true;
}

void FramePump::deviceListChanged() {
  log_.info("virtual camera device list changed; tearing down sink binding and rediscovering");
  // Only unbinds; the rediscovery comes from the next discoveryTick() that finds sinkQueue_ empty.
  invalidateSinkBinding("device list changed");
}

void FramePump::discoveryTick() {
  if (!sinkQueue_) {
    bindSinkStream();
    return;
  }
  // The daemon going away (or being replaced by a new one) is the device
  // list changing under a binding.
  if (sinkQueue_->hasHungUp()) {
    deviceListChanged();
  }
}

void FramePump::bindSinkStream() {
  std::vector<VirtualCameraSystem::Device> devices = virtualCamera_->devices();
  const int64_t nowNs = now();
  // True on the first attempt, then only once the interval has passed, as an unbound pump comes
  // here every tick.
  const bool inventoryDue = !inventoryLogged_ || nowNs - lastInventoryLogNanos_ >= inventoryLogIntervalNanos;
  if (inventoryDue) {
    inventoryLogged_ = true;
    lastInventoryLogNanos_ = nowNs;
  }
  std::optional<SinkDiscovery::Choice> choice = SinkDiscovery::find(devices, inventoryDue, log_);
  if (!choice) {
    return;
  }
  int status = 0;
  std::unique_ptr<SinkStream> stream = virtualCamera_->copyBufferQueue(choice->device, choice->stream, status);
  if (status != 0 || !stream) {
    log_.error("copying the sink stream's queue failed: {}", status);
    return;
  }
  status = stream->start();
  if (status != 0) {
    log_.error("starting the sink stream failed: {}", status);
    return;
  }
  // Members change only once the stream has started: a failure above leaves the pump unbound, and
  // the next tick begins again.
  sinkDeviceID_ = choice->device;
  sinkStreamID_ = choice->stream;
  sinkQueue_ = std::move(stream);
  consecutiveEnqueueFailures_ = 0;
  sinkFullSince_.reset();
  sinkBound_.store(true, std::memory_order_release);
  {
    std::lock_guard hold(statisticsLock_);
    ++statistics_.sinkBindings;
  }
  log_.info("FramePump bound to sink stream device={} stream={}", sinkDeviceID_, sinkStreamID_);
  std::weak_ptr<FramePump> weak = weak_from_this();
  postMain([weak] {
    if (auto self = weak.lock(); self && self->onSinkBound) {
      self->onSinkBound();
    }
  });
}

void FramePump::invalidateSinkBinding(std::string_view reason) {
  // A hang-up and a listener call may report the same loss; the second finds no queue, so the loss
  // is counted and announced once.
  if (!sinkQueue_) {
    return;
  }
  log_.info("invalidating sink binding: {}", platform::Log::pub(reason));
  // Must come before the ids are zeroed and the queue released below.
  if (sinkDeviceID_ != 0 && sinkStreamID_ != 0) {
    sinkQueue_->stop();
  }
  sinkQueue_.reset();
  sinkDeviceID_ = 0;
  sinkStreamID_ = 0;
  consecutiveEnqueueFailures_ = 0;
  sinkFullSince_.reset();
  sinkBound_.store(false, std::memory_order_release);
  {
    std::lock_guard hold(statisticsLock_);
    ++statistics_.sinkInvalidations;
  }
  std::weak_ptr<FramePump> weak = weak_from_this();
  postMain([weak] {
    if (auto self = weak.lock(); self && self->onSinkLost) {
      self->onSinkLost();
    }
  });
}

} // namespace lanternfly
