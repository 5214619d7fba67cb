#pragma once
// The two system services the mounted-copy probe needs: word of mounts
// coming and going, and ejecting a removable volume by its device.
//
// MountInfoWatcher: its callback runs on the watcher's own thread.
// UdisksEjector: eject() blocks; call it from a worker queue.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/ipc/ScopedFd.h"
#include "platform/observation/Subscription.h"

namespace lanternfly {

class MountWatcher {
public:
  virtual ~MountWatcher() = default;
  // Calls `changed` (on any thread) after mounts changed, until the
  // subscription ends.
  [[nodiscard]] virtual platform::Subscription watch(std::function<void()> changed) = 0;
};

class VolumeEjector {
public:
  virtual ~VolumeEjector() = default;
  // Unmounts the file system on `device` and powers its drive off. Returns
  // the reason when the volume could not be unmounted.
  virtual std::optional<std::string> eject(const std::string& device) = 0;
};

// Watches the kernel's mount table: the kernel flags the open mountinfo file
// (POLLPRI) whenever a mount comes or goes.
class MountInfoWatcher final : public MountWatcher {
public:
  explicit MountInfoWatcher(std::filesystem::path file = "/proc/self/mountinfo");
  ~MountInfoWatcher() override;
  platform::Subscription watch(std::function<void()> changed) override;

private:
  const std::filesystem::path file_;
};

// Ejects through udisks: `udisksctl unmount -b <device>`, then
// `udisksctl power-off -b <device>`, each with a fixed argument list.
class UdisksEjector final : public VolumeEjector {
public:
  explicit UdisksEjector(std::string searchPath);
  UdisksEjector();
  std::optional<std::string> eject(const std::string& device) override;

private:
  const std::string searchPath_;
};

} // namespace lanternfly
