#pragma once
// The virtual camera as lanternfly-camd shows it: the device list is the
// daemon's DESCRIBE answer (no daemon, or a daemon of another user, is an
// empty list), a sink stream is a SinkClient binding on its sink socket, and
// the device list changes when a video4linux device comes or goes (udev).
// A daemon that goes away while bound is noticed by the sink (hasHungUp()).
//
// devices() and the sink streams are used on the frame pump's queue; the
// device-list callback runs on the udev monitor's thread. Every exchange
// with the daemon is bounded by a short time-out.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Lanternfly/FramePump/VirtualCameraSystem.h"
#include "platform/camera/HotplugMonitor.h"

namespace lanternfly {

class DaemonVirtualCameraSystem final : public VirtualCameraSystem {
public:
  static constexpr int requestTimeoutMs = 200;

  // `runtimeDirectory`: where the daemon's sockets are (default:
  // CameraRuntimeDirectory::path(), read at each call). `hotplug`: null for
  // the udev monitor.
  explicit DaemonVirtualCameraSystem(std::optional<std::filesystem::path> runtimeDirectory = std::nullopt,
                                     std::unique_ptr<platform::HotplugMonitor> hotplug = nullptr);
  ~DaemonVirtualCameraSystem() override;

  std::vector<Device> devices() override;
  std::unique_ptr<SinkStream> copyBufferQueue(ObjectID device, ObjectID stream, int& status) override;
  int installDeviceListListener(std::function<void()> changed) override;

  // The device list of a DESCRIBE answer, ids given by `ids`. Throws nothing:
  // fields that cannot be read are left out.
  static std::vector<Device> parseDescribe(const std::string& json, const std::function<ObjectID(const std::string&)>& ids);

private:
  std::optional<std::filesystem::path> directory() const;
  ObjectID idFor(const std::string& key);

  const std::optional<std::filesystem::path> runtimeDirectory_;
  std::unique_ptr<platform::HotplugMonitor> hotplug_;
  std::mutex idsLock_;
  std::map<std::string, ObjectID> ids_; // device uid or "<device uid>/<stream id>" -> object id
  ObjectID nextID_ = 2;                 // 1 is the system object
  bool foreignDaemonLogged_ = false;
};

} // namespace lanternfly
