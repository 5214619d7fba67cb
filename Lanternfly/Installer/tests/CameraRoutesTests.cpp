// The camera's routes as the application reads them from the daemon's STATUS:
// answers the daemon's own code writes for each combination of routes (and
// one from the real daemon process), and the monitor that keeps them current.

#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Lanternfly/Installer/CameraRouteMonitor.h"
#include "Lanternfly/Installer/tests/TempEnvironment.h"
#include "platform/Clock.h"
#include "platform/ipc/IpcError.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionProviderSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/ControlAnswers.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/RepeatingTimer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/UnavailablePublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/pipewire/PipeWirePublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/ControlClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/V4l2LoopbackProbe.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"

namespace lanternfly::test {
namespace {

using namespace std::chrono_literals;

struct IdleTimer final : RepeatingTimer {
  void start(int64_t) override {}
  void cancel() override {}
  bool active() const override { return false; }
};

// The daemon's STATUS as ControlAnswers writes it, over publisher statuses as
// the daemon's publishers report them: off ones from the objects the daemon
// uses when there is no device and no PipeWire, on ones as the V4L2 and
// PipeWire publishers report a device and a node.
class DaemonAnswers {
public:
  DaemonAnswers() {
    const auto empty = env.root() / "empty";
    std::filesystem::create_directories(empty);
    deviceOff = UnavailablePublisher("v4l2loopback", V4l2LoopbackProbe::find(empty, empty).reason).status();
    PipeWirePublisher absent(loop, provider.deviceSource().sourceStream()); // no PipeWire in this runtime dir
    pipeWireOff = absent.status();
  }
  std::string status(bool device, const std::string& deviceWarning, bool pipeWire) {
    PublisherStatus tap{.name = "tap", .enabled = true, .detail = "/run/user/1000/lanternfly/source.sock"};
    PublisherStatus v4l2 = device ? PublisherStatus{.name = "v4l2loopback",
                                                    .enabled = true,
                                                    .reason = deviceWarning,
                                                    .detail = "/dev/video3"}
                                  : deviceOff;
    PublisherStatus pw = pipeWire ? PublisherStatus{.name = "pipewire", .enabled = true, .detail = "node lanternfly id 41"}
                                  : pipeWireOff;
    return ControlAnswers::status(provider, "1", true, {tap, v4l2, pw});
  }

  TempEnvironment env;
  IdleTimer timer;
  EventLoop loop;
  CameraExtensionProviderSource provider{platform::Clock::system(), timer};
  PublisherStatus deviceOff;
  PublisherStatus pipeWireOff;
};

TEST(CameraRoutes, ReadTheDaemonsStatusForEachCombination) {
  DaemonAnswers daemon;
  ASSERT_FALSE(daemon.pipeWireOff.enabled);
  struct Case {
    bool device;
    const char* warning;
    bool pipeWire;
    const char* reach;
    const char* deviceText; // the start of describe(device)
    const char* pipeWireText;
  };
  const Case cases[] = {
      {true, "", true, "camera device and PipeWire camera", "on (/dev/video3)", "on (node lanternfly id 41)"},
      {true, "", false, "camera device only", "on (/dev/video3)", "off (PipeWire is not running)"},
      {false, "", true, "PipeWire camera only", "off (this kernel offers no video4linux", "on (node lanternfly id 41)"},
      {false, "", false, "none", "off (this kernel offers no video4linux", "off (PipeWire is not running)"},
      // Published, but call applications that want a pure capture device skip it.
      {true, V4l2LoopbackProbe::noExclusiveCaps, false, "camera device only",
       "on (/dev/video3); loaded without exclusive_caps=1", "off ("},
  };
  for (const Case& c : cases) {
    const CameraRoutes routes = CameraRoutes::fromStatus(daemon.status(c.device, c.warning, c.pipeWire));
    EXPECT_TRUE(routes.daemonAnswered);
    EXPECT_EQ(routes.device.on, c.device);
    EXPECT_EQ(routes.pipeWire.on, c.pipeWire);
    EXPECT_EQ(routes.anyOn(), c.device || c.pipeWire);
    EXPECT_EQ(routes.reach(), c.reach);
    EXPECT_EQ(routes.describe(routes.device).rfind(c.deviceText, 0), 0u) << routes.describe(routes.device);
    EXPECT_EQ(routes.describe(routes.pipeWire).rfind(c.pipeWireText, 0), 0u) << routes.describe(routes.pipeWire);
  }
}

TEST(CameraRoutes, WhatIsNotAnAnswerLeavesEveryRouteOff) {
  for (const char* text : {"", "not json", "{\"error\":\"unknown request\"}", "[1,2]"}) {
    const CameraRoutes routes = CameraRoutes::fromStatus(text);
    EXPECT_FALSE(routes.daemonAnswered) << text;
    EXPECT_FALSE(routes.anyOn()) << text;
    EXPECT_EQ(routes.reach().rfind("unknown (", 0), 0u) << text;
  }
  // An older daemon that lists no PipeWire publisher: that route is off.
  const CameraRoutes old = CameraRoutes::fromStatus(
      R"({"publishers":[{"name":"v4l2loopback","enabled":true,"reason":"","detail":"/dev/video0"}]})");
  EXPECT_TRUE(old.device.on);
  EXPECT_FALSE(old.pipeWire.on);
  EXPECT_EQ(old.pipeWire.reason, "the camera daemon does not list it");
  // Entries without their "enabled" flag (a damaged or foreign answer) are
  // routes that are off, never on.
  const CameraRoutes unflagged = CameraRoutes::fromStatus(
      R"({"publishers":[{"name":"v4l2loopback","detail":"/dev/video0"},{"name":"pipewire","reason":""}]})");
  EXPECT_TRUE(unflagged.daemonAnswered);
  EXPECT_FALSE(unflagged.device.on);
  EXPECT_FALSE(unflagged.pipeWire.on);
  EXPECT_EQ(unflagged.reach(), "none");
}

// The real daemon, on a machine without the v4l2loopback device and without
// PipeWire in its session (as on CI): its own answer says neither route is on.
TEST(CameraRoutes, TheRealDaemonWithNeitherRouteSaysSo) {
  TempEnvironment env;
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    ::execl(LF_CAMD_PATH, LF_CAMD_PATH, nullptr);
    ::_exit(127);
  }
  const auto socket = env.root() / "run" / "lanternfly" / WireProtocol::controlSocketName;
  std::string answer;
  for (int i = 0; i < 600 && answer.empty(); ++i) {
    try {
      answer = ControlClient::request(socket, "STATUS", 1000);
    } catch (const platform::IpcError&) {
      std::this_thread::sleep_for(50ms);
    }
  }
  ::kill(daemon, SIGTERM);
  ::waitpid(daemon, nullptr, 0);
  ASSERT_FALSE(answer.empty()) << "lanternfly-camd did not answer";
  const CameraRoutes routes = CameraRoutes::fromStatus(answer);
  if (routes.device.on) {
    GTEST_SKIP() << "this machine has the v4l2loopback device: " << routes.describe(routes.device);
  }
  EXPECT_TRUE(routes.daemonAnswered);
  EXPECT_FALSE(routes.anyOn());
  EXPECT_EQ(routes.reach(), "none");
  EXPECT_FALSE(routes.device.reason.empty());
  EXPECT_NE(routes.pipeWire.reason.find("PipeWire"), std::string::npos) << routes.pipeWire.reason;
}

// The monitor publishes the first look at once and each later one whose
// routes changed, on the main executor; a route that goes away shows within
// one interval.
TEST(CameraRouteMonitor, PublishesEachChangeOnTheMainThread) {
  platform::ManualExecutor main;
  std::mutex answerMutex;
  std::string answer = R"({"publishers":[{"name":"v4l2loopback","enabled":true,"detail":"/dev/video0"},
                                         {"name":"pipewire","enabled":true}]})";
  CameraRouteMonitor::Looks looks;
  looks.askStatus = [&] {
    std::lock_guard hold(answerMutex);
    if (answer.empty()) {
      throw platform::IpcError("the camera daemon is not running");
    }
    return answer;
  };
  looks.probeKernel = [] { return KernelSetup{KernelSetup::State::moduleNotLoaded, "not loaded"}; };
  auto monitor = CameraRouteMonitor::start(main, looks);
  std::vector<CameraRouteState> seen;
  auto subscription = monitor->observe([&](const CameraRouteState& s) { seen.push_back(s); });
  auto settle = [&](size_t count) {
    for (int i = 0; i < 2000 && seen.size() < count; ++i) {
      main.runAll();
      std::this_thread::sleep_for(1ms);
    }
  };
  settle(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].known);
  EXPECT_TRUE(seen[0].routes.device.on);
  EXPECT_EQ(seen[0].kernel.state, KernelSetup::State::moduleNotLoaded);

  {
    std::lock_guard hold(answerMutex);
    answer = R"({"publishers":[{"name":"v4l2loopback","enabled":false,"reason":"device gone"},
                               {"name":"pipewire","enabled":true}]})";
  }
  main.advance(CameraRouteMonitor::interval);
  settle(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[1].routes.device.on);
  EXPECT_EQ(seen[1].routes.device.reason, "device gone");

  {
    std::lock_guard hold(answerMutex);
    answer.clear();
  }
  monitor->refresh();
  settle(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[2].routes.daemonAnswered);
  EXPECT_NE(seen[2].routes.reach().find("not running"), std::string::npos);
  EXPECT_EQ(monitor->state(), seen[2]);
}

} // namespace
} // namespace lanternfly::test
