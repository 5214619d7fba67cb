/*
 * Keeps a scripted set of cameras in memory and hands out streams that act on that script. Streams
 * report accepted formats, starts and stops to the backend, which maps a running device's id to
 * its receiver, and sendFrame() pushes a buffer straight into that receiver. One non-recursive
 * mutex guards this state, so device events and the access answer are delivered after it is
 * released, which lets their handlers call back into the backend.
 */
#include "shared/Camera/tests/FakeCameraBackend.h"

#include <algorithm>

#include "platform/camera/CameraBusy.h"

namespace lanternfly::testing {

using namespace platform;

namespace {

class FakeStream final : public CameraStream {
public:
  enum class Busy { no, atFormat, atStart };
  FakeStream(FakeCameraBackend& backend, CameraDevice device, Busy busy)
      : backend_(backend), device_(std::move(device)), busy_(busy) {}
  ~FakeStream() override { stop(); }
  const CameraDevice& device() const override { return device_; }
  std::string setFormat(const CameraFormat& format, std::optional<FrameDuration>) override {
    if (busy_ == Busy::atFormat) {
      return CameraBusy::error(device_.uniqueID);
    }
    std::string error = backend_.formatRequested(device_.uniqueID, format);
    if (error.empty()) {
      format_ = format;
    }
    return error;
  }
  std::optional<CameraFormat> format() const override { return format_; }
  std::string start(FrameReceiver& receiver) override {
    if (busy_ == Busy::atStart) {
      return CameraBusy::error(device_.uniqueID);
    }
    backend_.streamStarted(device_.uniqueID, &receiver);
    running_ = true;
    return {};
  }
  void stop() override {
    // Makes a repeated stop do nothing, and keeps a stream that never started from erasing the
    // entry of another stream on the same device id.
    if (running_) {
      backend_.streamStarted(device_.uniqueID, nullptr);
      running_ = false;
    }
  }
  CameraStreamStats stats() const override { return {}; }

private:
  // Held by reference, so the backend must outlive the stream: even the destructor calls into it
  // through stop() when the stream is running.
  FakeCameraBackend& backend_;
  const CameraDevice device_;
  const Busy busy_;
  std::optional<CameraFormat> format_;
  bool running_ = false;
};

} // namespace

void FakeCameraBackend::add(CameraDevice device, Script script) {
  std::lock_guard lock(mutex_);
  scripts_[device.uniqueID] = std::move(script);
  devices_.push_back(std::move(device));
}

void FakeCameraBackend::plug(CameraDevice device, Script script) {
  // The device is copied because the event below still needs it, and it is listed before the event
  // so that a handler asking for devices() finds it.
  add(device, std::move(script));
  hub_.emit({CameraDeviceEvent::Kind::connected, device});
}

void FakeCameraBackend::unplug(const std::string& id) {
  CameraDevice gone;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const CameraDevice& d) { return d.uniqueID == id; });
    if (it == devices_.end()) {
      return;
    }
    gone = *it;
    devices_.erase(it);
  }
  hub_.emit({CameraDeviceEvent::Kind::disconnected, gone});
}

void FakeCameraBackend::setScript(const std::string& id, Script script) {
  std::lock_guard lock(mutex_);
  scripts_[id] = std::move(script);
}

void FakeCameraBackend::setAuthorization(CameraAuthorization status) {
  std::lock_guard lock(mutex_);
  authorization_ = status;
}

bool FakeCameraBackend::answerAccess(bool granted) {
  std::function<void(bool)> done;
  {
    std::lock_guard lock(mutex_);
    // Taking the callback out clears the prompt, so a second answer returns false. The new status
    // is stored before the callback runs, so a callback that reads authorizationStatus() sees the
    // result.
    done = std::exchange(pendingAccess_, nullptr);
    if (done) {
      authorization_ = granted ? CameraAuthorization::authorized : CameraAuthorization::denied;
    }
  }
  if (done) {
    done(granted);
  }
  return static_cast<bool>(done);
}

bool FakeCameraBackend::sendFrame(const std::string& id, int64_t presentationNs) {
  std::lock_guard lock(mutex_);
  auto it = running_.find(id);
  if (it == running_.end() || !it->second->isReady()) {
    return false;
  }
  PixelBufferRef frame = pool_.acquire();
  if (!frame) {
    return false;
  }
  // The lock stays held during delivery, so a stop() on another thread waits for receive() to
  // return and the pointer is not used after that. In turn, receive() must not call back into this
  // backend, which would lock the mutex twice.
  it->second->receive(std::move(frame), presentationNs);
  return true;
}

std::optional<std::string> FakeCameraBackend::streamingDevice() const {
  std::lock_guard lock(mutex_);
  return running_.empty() ? std::nullopt : std::optional(running_.begin()->first);
}

std::vector<std::tuple<std::string, int, int>> FakeCameraBackend::formatsSet() const {
  std::lock_guard lock(mutex_);
  return formatsSet_;
}

int FakeCameraBackend::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<CameraDevice> FakeCameraBackend::devices() {
  std::lock_guard lock(mutex_);
  return devices_;
}

CameraAuthorization FakeCameraBackend::authorizationStatus() {
  std::lock_guard lock(mutex_);
  return authorization_;
}

void FakeCameraBackend::requestAccess(std::function<void(bool granted)> done) {
  std::lock_guard lock(mutex_);
  pendingAccess_ = std::move(done);
}

std::unique_ptr<CameraStream> FakeCameraBackend::open(const CameraDevice& device, std::string& error) {
  std::lock_guard lock(mutex_);
  // A device without a script gets a default one here, which opens normally.
  Script& script = scripts_[device.uniqueID];
  if (!script.openError.empty()) {
    error = script.openError;
    return nullptr;
  }
  ++opened_;
  auto busy = FakeStream::Busy::no;
  // Each busy open uses up one count: with busyOpens at 2, the first two streams are busy and the
  // third works. An open that failed above uses none and is not counted in opened_.
  if (script.busyOpens > 0) {
    --script.busyOpens;
    busy = script.busyAtStart ? FakeStream::Busy::atStart : FakeStream::Busy::atFormat;
  }
  return std::make_unique<FakeStream>(*this, device, busy);
}

std::string FakeCameraBackend::formatRequested(const std::string& id, const CameraFormat& format) {
  std::lock_guard lock(mutex_);
  if (scripts_[id].refusedSizes.count({format.width, format.height})) {
    return "refused";
  }
  formatsSet_.emplace_back(id, format.width, format.height);
  return {};
}

void FakeCameraBackend::streamStarted(const std::string& id, FrameReceiver* receiver) {
  std::lock_guard lock(mutex_);
  if (receiver) {
    running_[id] = receiver;
  } else {
    running_.erase(id);
  }
}

} // namespace lanternfly::testing
