#pragma once
// A service manager that only keeps a script of the daemon's state (installed,
// running, answering, its version text) and of the kernel side, shared
// between the test on the main thread and the service queue.

#include <atomic>
#include <mutex>
#include <string>

#include "Lanternfly/Installer/ExtensionFailureTexts.h"
#include "Lanternfly/Installer/KernelSetupProbe.h"
#include "Lanternfly/Installer/ServiceManager.h"

namespace lanternfly::test {

// Shared between the test (main thread) and the service queue; the test reads
// it only after the service answered.
struct ManagerScript {
  std::atomic<bool> installed{false};
  std::atomic<bool> running{false};
  std::atomic<bool> answers{true}; // the daemon answers STATUS once running
  std::atomic<bool> silent{false}; // the service manager fails
  std::atomic<int> starts{0};
  std::atomic<int> restarts{0};
  std::atomic<int> removals{0};
  std::mutex mutex;
  std::string version = "12";
  KernelSetup kernel{KernelSetup::State::ready, "ready"};
};

class ScriptedServiceManager final : public ServiceManager {
public:
  explicit ScriptedServiceManager(ManagerScript& s) : s_(s) {}
  std::string_view name() const override { return "scripted"; }
  DaemonServiceState state() override {
    if (s_.silent) {
      throw ServiceManagerError(std::string(ExtensionFailureTexts::serviceManagerSilent));
    }
    return {s_.installed, s_.installed, s_.running};
  }
  void installAndStart() override {
    s_.installed = true;
    if (!s_.running) {
      s_.running = true;
      ++s_.starts;
    }
  }
  void restart() override { ++s_.restarts; }
  void remove() override {
    s_.installed = false;
    s_.running = false;
    ++s_.removals;
  }
  std::string failureReason() override { return "cannot open /dev/video9"; }

private:
  ManagerScript& s_;
};

} // namespace lanternfly::test
