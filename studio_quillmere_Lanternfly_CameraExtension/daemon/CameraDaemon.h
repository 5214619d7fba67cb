#pragma once
// lanternfly-camd put together: the runtime directory and the single-instance
// lock, the event loop, the provider with its device and streams, the sink and
// control sockets, and the publishers that were asked for. A publisher that
// cannot start (no kernel module, no PipeWire) stays listed with the reason,
// and the daemon runs on with the others.
//
// Created, run and destroyed on the process's main thread.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionProviderSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/ControlServer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/FramePublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/InstanceLock.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeriodicTimer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/SinkServer.h"

namespace lanternfly {

class DirectoryWatch;
class V4l2LoopbackPublisher;

struct CameraDaemonOptions {
  // Which publishers to start: "tap", "v4l2", "pipewire".
  std::set<std::string> publishers = {"tap", "v4l2", "pipewire"};
  // Where the v4l2loopback device is looked for: "/sys" and "/dev" except in tests.
  std::filesystem::path sysRoot = "/sys";
  std::filesystem::path devRoot = "/dev";
};

class CameraDaemon final {
public:
  // Throws InstanceLock::AlreadyRunning or platform::IpcError.
  explicit CameraDaemon(const CameraDaemonOptions& options);
  ~CameraDaemon();
  CameraDaemon(const CameraDaemon&) = delete;
  CameraDaemon& operator=(const CameraDaemon&) = delete;

  // Runs until SIGTERM or SIGINT (or stop()).
  void run();
  EventLoop& loop() { return loop_; }

private:
  void startPublishers(const CameraDaemonOptions& options);
  void addUnavailable(std::string name, std::string reason);
  // The v4l2loopback publisher for the device found now, or the reason why
  // there is none (listed as off).
  std::unique_ptr<FramePublisher> makeV4l2Publisher();
  // Looks for the device again when the publisher is not running: the module
  // may have been loaded (or udev may have opened the node to us) since.
  void reprobeV4l2();
  // Watches devRoot for video nodes appearing or changing permissions.
  void watchVideoNodes();
  std::string answer(std::string_view request);

  const std::filesystem::path directory_;
  InstanceLock lock_;
  EventLoop loop_;
  PeriodicTimer patternTimer_;
  CameraExtensionProviderSource provider_;
  SinkServer sink_;
  ControlServer control_;
  std::vector<std::unique_ptr<FramePublisher>> publishers_;
  std::unique_ptr<PeriodicTimer> keepAliveTimer_;
  const CameraDaemonOptions options_;
  V4l2LoopbackPublisher* v4l2_ = nullptr; // in publishers_ while it runs
  std::unique_ptr<DirectoryWatch> videoNodes_; // on devRoot
  bool reprobePosted_ = false;
  platform::ScopedFd signals_;
  EventLoop::Watch signalWatch_;
};

} // namespace lanternfly
