/*
 * Assembles the daemon and then lets one EventLoop drive it: signals stop the loop, control
 * requests are answered from it, and a timer ticks the loopback publisher. publishers_ owns the
 * publishers while the source stream only refers to them, so one that was attached must be
 * detached before it is destroyed. A publisher that is off sits in the same list as an
 * UnavailablePublisher, which lets a status answer include it. For v4l2loopback that entry can be
 * replaced later, when a PROBE request or a change in the device directory leads to reprobeV4l2().
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraDaemon.h"

#include <algorithm>
#include <csignal>
#include <cstring>

#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/ipc/IpcError.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/ControlAnswers.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/DirectoryWatch.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/TapPublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/UnavailablePublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/pipewire/PipeWirePublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/v4l2/V4l2Device.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/V4l2LoopbackProbe.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/v4l2/V4l2LoopbackPublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"

namespace lanternfly {

namespace wire = WireProtocol;

namespace {
const int64_t ourUid = static_cast<int64_t>(::getuid());
}

// Members are built in the order the header declares them: the directory exists before the lock
// file in it, and the lock is held before the sockets are made. If a second instance fails on the
// lock, the destructor does not run, so the sockets of the first are not unlinked. The timer
// callback names provider_ before it is built, but is not called until the loop runs.
CameraDaemon::CameraDaemon(const CameraDaemonOptions& options)
    : directory_(CameraRuntimeDirectory::ensure()), lock_(directory_ / wire::lockFileName),
      patternTimer_(loop_, [this] { provider_.deviceSource().timerFired(); }),
      provider_(platform::Clock::system(), patternTimer_),
      sink_(loop_, provider_.deviceSource().sinkStream(), directory_ / wire::sinkSocketName, ourUid),
      control_(loop_, directory_ / wire::controlSocketName, ourUid,
               [this](std::string_view request) { return answer(request); }),
      options_(options) {
  // Both signals must be blocked, or their default action would end the process before the
  // descriptor could report them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  signals_.reset(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!signals_) {
    throw platform::IpcError::fromErrno("cannot watch signals", errno);
  }
  signalWatch_ = loop_.watch(signals_.get(), EPOLLIN, [this](uint32_t) {
    signalfd_siginfo info;
    // Reads until the queue is empty: the descriptor does not block, so read() then returns -1 and
    // the loop ends.
    while (::read(signals_.get(), &info, sizeof info) == sizeof info) {
      cameraLog().info("signal {} received; stopping", info.ssi_signo);
      loop_.stop();
    }
  });
  startPublishers(options);
}

CameraDaemon::~CameraDaemon() {
  auto& source = provider_.deviceSource().sourceStream();
  // The list may hold placeholders that were never added to the stream, so removePublisher() has
  // to accept those too.
  for (auto& p : publishers_) {
    source.removePublisher(*p);
  }
  // The timer callback holds a raw pointer to the loopback publisher, so the timer goes before the
  // publishers do.
  keepAliveTimer_.reset();
  publishers_.clear();
  // Runs while lock_ is still held, since members are destroyed after this body; a new instance
  // cannot have put its own sockets under these names yet. The result of unlink() is ignored
  // because a socket such as the tap may not exist.
  for (const char* name : {wire::sinkSocketName, wire::controlSocketName, wire::tapSocketName}) {
    ::unlink((directory_ / name).c_str());
  }
}

void CameraDaemon::addUnavailable(std::string name, std::string reason) {
  cameraLog().notice("publisher {} is off: {}", name, reason);
  publishers_.push_back(std::make_unique<UnavailablePublisher>(std::move(name), std::move(reason)));
}

void CameraDaemon::startPublishers(const CameraDaemonOptions& options) {
  auto& source = provider_.deviceSource().sourceStream();
  if (options.publishers.count("tap")) {
    try {
      publishers_.push_back(std::make_unique<TapPublisher>(loop_, source, directory_ / wire::tapSocketName, ourUid));
      // The stream gets a reference to the object itself, which stays at its address when the
      // vector grows and moves its pointers.
      source.addPublisher(*publishers_.back());
    } catch (const platform::IpcError& e) {
      addUnavailable("tap", e.what());
    }
  } else {
    addUnavailable("tap", "not requested");
  }
  if (options.publishers.count("v4l2")) {
    publishers_.push_back(makeV4l2Publisher());
    // Started even when a placeholder was just listed, because that is when a node appearing later
    // matters.
    watchVideoNodes();
  } else {
    addUnavailable("v4l2loopback", "not requested");
  }
  if (options.publishers.count("pipewire")) {
    // Added whether or not PipeWire runs now: it connects whenever it can.
    try {
      publishers_.push_back(std::make_unique<PipeWirePublisher>(loop_, source));
      source.addPublisher(*publishers_.back());
    } catch (const platform::IpcError& e) {
      addUnavailable("pipewire", e.what());
    }
  } else {
    addUnavailable("pipewire", "not requested");
  }
}

std::unique_ptr<FramePublisher> CameraDaemon::makeV4l2Publisher() {
  auto unavailable = [](std::string reason) {
    cameraLog().notice("publisher v4l2loopback is off: {}", reason);
    return std::make_unique<UnavailablePublisher>("v4l2loopback", std::move(reason));
  };
  auto probe = V4l2LoopbackProbe::find(options_.sysRoot, options_.devRoot);
  if (!probe.node) {
    return unavailable(probe.reason);
  }
  int error = 0;
  std::unique_ptr<V4l2Device> device = openV4l2Device(*probe.node, error);
  std::string reason;
  if (!device) {
    reason = "cannot open " + probe.node->string() + ": " + std::strerror(error);
    if (error == EACCES) {
      reason += " (the user needs access to video devices, e.g. the video group)";
    }
  }
  auto& source = provider_.deviceSource().sourceStream();
  // Built even when the open failed, with a null device and the reason text; enabled() then
  // decides whether it is used or its reason goes into a placeholder.
  auto publisher = std::make_unique<V4l2LoopbackPublisher>(std::move(device), probe.node->string(), reason, source,
                                                           platform::Clock::system(), options_.sysRoot);
  if (!publisher->enabled()) {
    return unavailable(publisher->status().reason);
  }
  // The stream, v4l2_ and the timer all refer to the publisher without owning it, so the caller
  // has to keep the returned object alive until they are cleared.
  V4l2LoopbackPublisher* raw = publisher.get();
  source.addPublisher(*raw);
  v4l2_ = raw;
  keepAliveTimer_ = std::make_unique<PeriodicTimer>(loop_, [raw] { raw->keepAliveTick(); });
  keepAliveTimer_->start(FrameChannel::frameDurationNanoseconds);
  return publisher;
}

void CameraDaemon::reprobeV4l2() {
  // A publisher that is set but no longer enabled has lost its device, so it passes this check and
  // is replaced below.
  if (!options_.publishers.count("v4l2") || (v4l2_ && v4l2_->enabled())) {
    return;
  }
  // The slot is found by name because a placeholder leaves v4l2_ null. A publisher that has lost
  // its device must answer to the same name, or the search ends without a retry.
  auto it = std::find_if(publishers_.begin(), publishers_.end(),
                         [](const auto& p) { return p->name() == "v4l2loopback"; });
  if (it == publishers_.end()) {
    return;
  }
  if (v4l2_) { // attached once, detached after a device error
    // These three refer to the old publisher, which the assignment at the end destroys. They are
    // cleared before the new one is made because makeV4l2Publisher() sets v4l2_ and the timer
    // again.
    provider_.deviceSource().sourceStream().removePublisher(*v4l2_);
    keepAliveTimer_.reset();
    v4l2_ = nullptr;
  }
  cameraLog().info("looking for the v4l2loopback device again");
  *it = makeV4l2Publisher();
}

void CameraDaemon::watchVideoNodes() {
  try {
    videoNodes_ = std::make_unique<DirectoryWatch>(loop_, options_.devRoot, [this](const std::vector<std::string>& names) {
      const bool video = std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("video"); });
      // A module load creates its nodes and udev then sets their permissions:
      // one look after the burst is enough.
      if (video && !reprobePosted_) {
        // While this is set, further notices add no second task. It is cleared before the probe
        // runs, so a later change can post a new one.
        reprobePosted_ = true;
        loop_.post([this] {
          reprobePosted_ = false;
          reprobeV4l2();
        });
      }
    });
  } catch (const platform::IpcError& e) {
    cameraLog().notice("{}; ask for PROBE after loading v4l2loopback", e.what());
  }
}

std::string CameraDaemon::answer(std::string_view request) {
  // PROBE: look for the v4l2loopback device now (after the installer loaded
  // the module), then answer as STATUS.
  if (request == "PROBE") {
    reprobeV4l2();
    // The view now points at a literal, which lives as long as the program, so it stays valid for
    // the call below.
    request = "STATUS";
  }
  std::vector<PublisherStatus> statuses;
  // Collected after a possible probe, so the answer to PROBE already shows its outcome.
  for (const auto& p : publishers_) {
    statuses.push_back(p->status());
  }
  return ControlAnswers::answer(request, provider_, LF_CAMD_BUNDLE_VERSION, sink_.bound(), statuses);
}

void CameraDaemon::run() {
  cameraLog().info("lanternfly-camd {} running in {}", LF_CAMD_BUNDLE_VERSION, directory_.string());
  loop_.run();
}

} // namespace lanternfly
