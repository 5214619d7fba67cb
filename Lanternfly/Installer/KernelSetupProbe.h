#pragma once
// Whether the kernel side of the virtual camera (the v4l2loopback module with
// our device) is ready, and if not, whether an administrator can fix it. Read
// from /sys, /proc and /lib/modules, each root injectable for tests.
//
// Thread-safe (reads files only).

#include <filesystem>
#include <string>

namespace lanternfly {

struct KernelSetup {
  enum class State {
    noVideo4Linux,      // a kernel without V4L2 or modules: publish through PipeWire and the tap only
    moduleMissing,      // v4l2loopback is not installed (the v4l2loopback-dkms package)
    moduleNotLoaded,    // installed but not loaded
    deviceMissing,      // loaded without a device labelled Lanternfly
    deviceInaccessible, // the device exists but this user cannot open it
    ready,
  };
  State state = State::ready;
  std::string reason; // in words, for the log and the diagnostics

  // Loading or reloading the module is an administrator's step. A kernel
  // without V4L2 never asks: there is nothing an administrator could load.
  bool needsApproval() const { return state != State::ready && state != State::noVideo4Linux; }
  bool operator==(const KernelSetup&) const = default;
};

struct KernelSetupRoots {
  std::filesystem::path sys = "/sys";
  std::filesystem::path proc = "/proc";
  std::filesystem::path dev = "/dev";
  std::filesystem::path modules = "/lib/modules";
  std::string kernelRelease; // empty: the running kernel's (uname -r)
};

namespace KernelSetupProbe {
KernelSetup probe(const KernelSetupRoots& roots = {});
} // namespace KernelSetupProbe

} // namespace lanternfly
