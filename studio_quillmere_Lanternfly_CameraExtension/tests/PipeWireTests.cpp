// The PipeWire publisher for real: a private D-Bus session, pipewire and
// wireplumber started for this test, the real daemon publishing its node, and
// a PipeWire consumer reading it. Skips, saying why, where they cannot start.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include "platform/Clock.h"
#include "platform/PixelBuffer.h"
#include "platform/ipc/IpcError.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/ControlClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameBarcode.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/SinkClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/CamdTestSupport.h"

namespace lanternfly {
namespace {

namespace wire = WireProtocol;
using namespace std::chrono_literals;

// A child process with its output in `log` and `extraEnv` ("NAME=value")
// added to its environment; SIGTERM then SIGKILL by its pid.
class Child {
public:
  Child(std::vector<std::string> argv, const std::filesystem::path& log, std::vector<std::string> extraEnv = {}) {
    // Everything the child needs is made before fork().
    std::vector<char*> args;
    for (auto& a : argv) {
      args.push_back(a.data());
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (auto& e : extraEnv) {
      env.push_back(e.data());
    }
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& x) {
        return entry.substr(0, entry.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1);
      });
      if (!replaced) {
        env.push_back(*e);
      }
    }
    env.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive a test that crashed
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
      ::execvpe(args[0], args.data(), env.data());
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ <= 0) {
      return;
    }
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
  pid_t pid_ = -1;
};

bool onPath(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string lastLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) {
      last = line;
    }
  }
  return last;
}

template <class F> bool waitFor(F&& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A PipeWire consumer of the node "lanternfly", asking for YUY2.
class Consumer {
public:
  Consumer() {
    pw_init(nullptr, nullptr);
    loop_ = pw_loop_new(nullptr);
    context_ = pw_context_new(loop_, nullptr, 0);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) {
      return;
    }
    events_.version = PW_VERSION_STREAM_EVENTS;
    events_.param_changed = [](void* d, uint32_t id, const spa_pod* param) {
      auto* self = static_cast<Consumer*>(d);
      if (id == SPA_PARAM_Format && param) {
        spa_format_video_raw_parse(param, &self->format);
      }
    };
    events_.process = [](void* d) { static_cast<Consumer*>(d)->process(); };
    stream_ = pw_stream_new(core_, "lanternfly-test-reader",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Camera", "target.object", "lanternfly", nullptr));
    pw_stream_add_listener(stream_, &listener_, &events_, this);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size = SPA_RECTANGLE(1920, 1080);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size)))};
    pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  }
  ~Consumer() {
    if (stream_) {
      spa_hook_remove(&listener_);
      pw_stream_destroy(stream_);
    }
    if (core_) {
      pw_core_disconnect(core_);
    }
    pw_context_destroy(context_);
    pw_loop_destroy(loop_);
  }
  bool connected() const { return stream_ != nullptr; }
  // Runs PipeWire's loop until `condition` holds or `timeout` passes.
  template <class F> bool runUntil(F&& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    pw_loop_enter(loop_);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      pw_loop_iterate(loop_, 10);
    }
    pw_loop_leave(loop_);
    return condition();
  }

  spa_video_info_raw format{};
  int patternFrames = 0;
  std::vector<uint16_t> appSeqs;

private:
  void process() {
    pw_buffer* b = pw_stream_dequeue_buffer(stream_);
    if (!b) {
      return;
    }
    spa_data& d = b->buffer->datas[0];
    if (d.data && d.chunk->size >= 1920u * 1080u * 2u) {
      auto* yuyv = static_cast<const uint8_t*>(d.data) + d.chunk->offset;
      if (auto code = FrameBarcode::decodeYuyv(yuyv, 3840)) {
        appSeqs.push_back(code->seq);
      } else {
        ++patternFrames;
      }
    }
    pw_stream_queue_buffer(stream_, b);
  }

  pw_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  pw_stream_events events_{};
};

TEST(PipeWirePublisherTest, AConsumerReadsThePatternThenEveryApplicationFrame) {
  for (const char* tool : {"dbus-daemon", "pipewire", "wireplumber"}) {
    if (!onPath(tool)) {
      GTEST_SKIP() << tool << " is not installed; the PipeWire publisher cannot be exercised here";
    }
  }
  test::TempRuntimeDir runtime;
  const auto bus = runtime.root() / "bus";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str(), 1);
  Child dbus({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus.string()}, runtime.root() / "dbus.log");
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(bus); }, 5s)) << "dbus-daemon did not start";
  auto pipewire = std::make_unique<Child>(std::vector<std::string>{"pipewire"}, runtime.root() / "pipewire.log");
  if (!waitFor([&] { return std::filesystem::exists(runtime.root() / "pipewire-0"); }, 5s)) {
    GTEST_SKIP() << "pipewire did not start here (see its log)";
  }
  // The session manager gets a configuration of its own: without Bluetooth,
  // whose seat monitor needs systemd-logind and makes WirePlumber quit where
  // logind does not run (containers, minimal roots).
  const auto wireplumberConfig = runtime.root() / "config";
  std::filesystem::create_directories(wireplumberConfig / "wireplumber" / "bluetooth.lua.d");
  std::ofstream(wireplumberConfig / "wireplumber" / "bluetooth.lua.d" / "60-lanternfly-test.lua")
      << "bluez_monitor.enabled = false\n";
  Child wireplumber({"wireplumber"}, runtime.root() / "wireplumber.log",
                    {"XDG_CONFIG_HOME=" + wireplumberConfig.string()});
  Child daemon({LF_CAMD_PATH, "--publishers=tap,pipewire"}, runtime.root() / "camd.log");
  auto status = [&] {
    return nlohmann::json::parse(ControlClient::request(runtime.camera() / wire::controlSocketName, "STATUS"));
  };
  ASSERT_TRUE(waitFor([&] { try { status(); return true; } catch (const platform::IpcError&) { return false; } }, 10s));
  auto pipewireStatus = [&] {
    nlohmann::json all = status();
    for (auto& p : all["publishers"]) {
      if (p["name"] == "pipewire") {
        return p;
      }
    }
    return nlohmann::json();
  };
  ASSERT_TRUE(pipewireStatus()["enabled"]) << pipewireStatus()["reason"];

  Consumer consumer;
  ASSERT_TRUE(consumer.connected());
  if (!consumer.runUntil([&] { return consumer.patternFrames >= 3; }, 15s)) {
    if (!wireplumber.running()) {
      GTEST_SKIP() << "wireplumber cannot run here (it exited; see its log): " << lastLine(runtime.root() / "wireplumber.log");
    }
    FAIL() << "no pattern frames arrived";
  }
  EXPECT_EQ(consumer.format.format, SPA_VIDEO_FORMAT_YUY2);
  EXPECT_EQ(consumer.format.size.width, 1920u);
  EXPECT_EQ(status()["sourceStreamingCount"], 1);
  EXPECT_EQ(pipewireStatus()["readers"], 1);

  SinkClient client;
  client.bind(runtime.camera() / wire::sinkSocketName);
  platform::PixelBuffer frame(FrameChannel::frameWidth, FrameChannel::frameHeight);
  frame.fill(30, 30, 30, 255);
  for (uint16_t seq = 0; seq < 30; ++seq) {
    FrameBarcode::draw(frame.data(), frame.stride(), {.seq = seq});
    ASSERT_EQ(client.enqueue(frame, platform::Clock::system().nowNanoseconds()), SinkClient::EnqueueStatus::ok);
    ASSERT_TRUE(consumer.runUntil([&] { return !consumer.appSeqs.empty() && consumer.appSeqs.back() == seq; }, 5s))
        << "frame " << seq << " did not arrive";
  }
  for (size_t i = 0; i < consumer.appSeqs.size(); ++i) {
    EXPECT_EQ(consumer.appSeqs[i], i);
  }

  // PipeWire going away turns the publisher off; the daemon runs on.
  pipewire.reset();
  EXPECT_TRUE(waitFor([&] { return pipewireStatus()["enabled"] == false; }, 5s));
  EXPECT_NE(pipewireStatus()["reason"].get<std::string>().find("PipeWire"), std::string::npos);
  EXPECT_EQ(status()["sinking"], true);
}

} // namespace
} // namespace lanternfly
