#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraDaemon.h"

#include <csignal>
#include <cstring>

#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/ipc/IpcError.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/ControlAnswers.h"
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

CameraDaemon::CameraDaemon(const CameraDaemonOptions& options)
    : directory_(CameraRuntimeDirectory::ensure()), lock_(directory_ / wire::lockFileName),
      patternTimer_(loop_, [this] { provider_.deviceSource().timerFired(); }),
      provider_(platform::Clock::system(), patternTimer_),
      sink_(loop_, provider_.deviceSource().sinkStream(), directory_ / wire::sinkSocketName, ourUid),
      control_(loop_, directory_ / wire::controlSocketName, ourUid,
               [this](std::string_view request) { return answer(request); }) {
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
    while (::read(signals_.get(), &info, sizeof info) == sizeof info) {
      cameraLog().info("signal {} received; stopping", info.ssi_signo);
      loop_.stop();
    }
  });
  startPublishers(options);
}

CameraDaemon::~CameraDaemon() {
  auto& source = provider_.deviceSource().sourceStream();
  for (auto& p : publishers_) {
    source.removePublisher(*p);
  }
  keepAliveTimer_.reset();
  publishers_.clear();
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
      source.addPublisher(*publishers_.back());
    } catch (const platform::IpcError& e) {
      addUnavailable("tap", e.what());
    }
  } else {
    addUnavailable("tap", "not requested");
  }
  if (options.publishers.count("v4l2")) {
    startV4l2Publisher();
  } else {
    addUnavailable("v4l2loopback", "not requested");
  }
  if (options.publishers.count("pipewire")) {
    auto publisher = std::make_unique<PipeWirePublisher>(loop_, source);
    if (publisher->enabled()) {
      source.addPublisher(*publisher);
      publishers_.push_back(std::move(publisher));
    } else {
      addUnavailable("pipewire", publisher->status().reason);
    }
  } else {
    addUnavailable("pipewire", "not requested");
  }
}

void CameraDaemon::startV4l2Publisher() {
  auto probe = V4l2LoopbackProbe::find();
  if (!probe.node) {
    addUnavailable("v4l2loopback", probe.reason);
    return;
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
  auto publisher = std::make_unique<V4l2LoopbackPublisher>(std::move(device), probe.node->string(), reason, source,
                                                           platform::Clock::system());
  if (!publisher->enabled()) {
    addUnavailable("v4l2loopback", publisher->status().reason);
    return;
  }
  V4l2LoopbackPublisher* raw = publisher.get();
  source.addPublisher(*raw);
  publishers_.push_back(std::move(publisher));
  keepAliveTimer_ = std::make_unique<PeriodicTimer>(loop_, [raw] { raw->keepAliveTick(); });
  keepAliveTimer_->start(FrameChannel::frameDurationNanoseconds);
}

std::string CameraDaemon::answer(std::string_view request) const {
  std::vector<PublisherStatus> statuses;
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
