// The PipeWire publisher for real: a private D-Bus session, pipewire and
// wireplumber started for each test (and stopped and started again where the
// test says), the real daemon publishing its node, and PipeWire consumers
// reading it: one of ours, and GStreamer's pipewiresrc, a client nobody here
// wrote. Skips, saying why, where they cannot start.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <regex>
#include <sstream>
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
  std::vector<uint16_t> appSeqs; // a frame the daemon repeats shows twice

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

// dbus-daemon, pipewire and wireplumber of one test, in its runtime
// directory; PipeWire (with its session manager) can be stopped and started.
class PipeWireSession {
public:
  explicit PipeWireSession(const test::TempRuntimeDir& runtime) : root_(runtime.root()) {
    for (const char* tool : {"dbus-daemon", "pipewire", "wireplumber"}) {
      if (!onPath(tool)) {
        unavailable = std::string(tool) + " is not installed; the PipeWire publisher cannot be exercised here";
        return;
      }
    }
    const auto bus = root_ / "bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus.string()).c_str(), 1);
    dbus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus.string()},
        root_ / "dbus.log");
    if (!waitFor([&] { return std::filesystem::exists(bus); }, 5s)) {
      unavailable = "dbus-daemon did not start";
      return;
    }
    // The session manager gets a configuration of its own: without Bluetooth,
    // whose seat monitor needs systemd-logind and makes WirePlumber quit where
    // logind does not run (containers, minimal roots).
    std::filesystem::create_directories(root_ / "config" / "wireplumber" / "bluetooth.lua.d");
    std::ofstream(root_ / "config" / "wireplumber" / "bluetooth.lua.d" / "60-lanternfly-test.lua")
        << "bluez_monitor.enabled = false\n";
  }
  ~PipeWireSession() { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

  // Starts pipewire and wireplumber; false (with `unavailable` set) when
  // PipeWire does not come up here.
  bool start() {
    pipewire_ = std::make_unique<Child>(std::vector<std::string>{"pipewire"}, root_ / "pipewire.log");
    if (!waitFor([&] { return std::filesystem::exists(root_ / "pipewire-0"); }, 5s)) {
      unavailable = "pipewire did not start here (see its log)";
      return false;
    }
    // Its state stays in the test's directory, not the user's.
    wireplumber_ = std::make_unique<Child>(
        std::vector<std::string>{"wireplumber"}, root_ / "wireplumber.log",
        std::vector<std::string>{"XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                 "XDG_STATE_HOME=" + (root_ / "state").string()});
    return true;
  }
  void stop() {
    wireplumber_.reset();
    pipewire_.reset();
  }
  // Why a consumer got nothing, when it is the session manager's doing.
  std::optional<std::string> sessionManagerGone() {
    if (wireplumber_ && !wireplumber_->running()) {
      return "wireplumber cannot run here (it exited; see its log): " + lastLine(root_ / "wireplumber.log");
    }
    return std::nullopt;
  }

  std::optional<std::string> unavailable;

private:
  std::filesystem::path root_;
  std::unique_ptr<Child> dbus_;
  std::unique_ptr<Child> pipewire_;
  std::unique_ptr<Child> wireplumber_;
};

class PipeWirePublisherTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (session.unavailable) {
      GTEST_SKIP() << *session.unavailable;
    }
  }
  void startDaemon() {
    daemon = std::make_unique<Child>(std::vector<std::string>{LF_CAMD_PATH, "--publishers=tap,pipewire"},
                                     runtime.root() / "camd.log");
    ASSERT_TRUE(waitFor(
        [&] {
          try {
            status();
            return true;
          } catch (const platform::IpcError&) {
            return false;
          }
        },
        10s));
  }
  nlohmann::json status() {
    return nlohmann::json::parse(ControlClient::request(runtime.camera() / wire::controlSocketName, "STATUS"));
  }
  nlohmann::json pipewireStatus() {
    nlohmann::json all = status();
    for (auto& p : all["publishers"]) {
      if (p["name"] == "pipewire") {
        return p;
      }
    }
    return nlohmann::json();
  }
  // The node is offered again within the 5 s a presenter may wait.
  void expectNodeBackSoon(const char* after) {
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitFor([&] { return pipewireStatus()["enabled"] == true; }, 5s))
        << "no node 5 s after " << after << ": " << pipewireStatus()["reason"];
    RecordProperty(std::string("nodeBackMs after ") + after,
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - asked)
                                      .count()));
  }
  // A consumer of ours that has read `frames` pattern frames, or a skip or
  // failure saying why not.
  void expectPatternFrames(Consumer& consumer, int frames) {
    ASSERT_TRUE(consumer.connected());
    if (!consumer.runUntil([&] { return consumer.patternFrames >= frames; }, 15s)) {
      if (auto why = session.sessionManagerGone()) {
        GTEST_SKIP() << *why;
      }
      FAIL() << "no pattern frames arrived";
    }
  }

  test::TempRuntimeDir runtime;
  PipeWireSession session{runtime};
  std::unique_ptr<Child> daemon;
};

TEST_F(PipeWirePublisherTest, AConsumerReadsThePatternThenEveryApplicationFrameAcrossAPipeWireRestart) {
  if (!session.start()) {
    GTEST_SKIP() << *session.unavailable;
  }
  ASSERT_NO_FATAL_FAILURE(startDaemon());
  ASSERT_TRUE(pipewireStatus()["enabled"]) << pipewireStatus()["reason"];

  {
    Consumer consumer;
    ASSERT_NO_FATAL_FAILURE(expectPatternFrames(consumer, 3));
    if (IsSkipped()) {
      return;
    }
    EXPECT_EQ(consumer.format.format, SPA_VIDEO_FORMAT_YUY2);
    EXPECT_EQ(consumer.format.size.width, 1920u);
    // The colorimetry the conversion writes, stated in the format.
    EXPECT_EQ(consumer.format.color_matrix, SPA_VIDEO_COLOR_MATRIX_BT601);
    EXPECT_EQ(consumer.format.color_range, SPA_VIDEO_COLOR_RANGE_16_235);
    EXPECT_EQ(consumer.format.transfer_function, SPA_VIDEO_TRANSFER_SRGB);
    EXPECT_EQ(consumer.format.color_primaries, SPA_VIDEO_COLOR_PRIMARIES_BT709);
    EXPECT_EQ(status()["sourceStreamingCount"], 1);
    EXPECT_EQ(pipewireStatus()["readers"], 1);

    // A second reader counts as one more, and leaving as one less.
    {
      Consumer second;
      ASSERT_TRUE(second.connected());
      const bool read = second.runUntil(
          [&] {
            consumer.runUntil([] { return false; }, 1ms); // the first keeps reading meanwhile
            return second.patternFrames >= 3;
          },
          15s);
      ASSERT_TRUE(read) << "the second reader got no pattern frames";
      EXPECT_TRUE(waitFor([&] { return pipewireStatus()["readers"] == 2; }, 5s)) << pipewireStatus()["readers"];
      EXPECT_EQ(status()["sourceStreamingCount"], 2);
    }
    EXPECT_TRUE(waitFor([&] { return pipewireStatus()["readers"] == 1; }, 5s)) << pipewireStatus()["readers"];
    EXPECT_EQ(status()["sourceStreamingCount"], 1);

    SinkClient client;
    client.bind(runtime.camera() / wire::sinkSocketName);
    platform::PixelBuffer frame(FrameChannel::frameWidth, FrameChannel::frameHeight);
    frame.fill(30, 30, 30, 255);
    for (uint16_t seq = 0; seq < 30; ++seq) {
      FrameBarcode::draw(frame.data(), frame.stride(), {.seq = seq});
      ASSERT_EQ(client.enqueue(frame, platform::Clock::system().nowNanoseconds()), SinkClient::EnqueueStatus::ok);
      ASSERT_TRUE(
          consumer.runUntil([&] { return !consumer.appSeqs.empty() && consumer.appSeqs.back() == seq; }, 5s))
          << "frame " << seq << " did not arrive";
    }
    // Sent one at a time, slower than the reader's 30/1: the daemon repeats
    // a frame while the next is late, but never skips or reorders one.
    std::vector<uint16_t> seen = consumer.appSeqs;
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    ASSERT_EQ(seen.size(), 30u);
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i], i);
    }

    // PipeWire going away turns the publisher off; the daemon runs on.
    session.stop();
    EXPECT_TRUE(waitFor([&] { return pipewireStatus()["enabled"] == false; }, 5s));
    EXPECT_NE(pipewireStatus()["reason"].get<std::string>().find("PipeWire"), std::string::npos);
    EXPECT_EQ(status()["sinking"], true);
  }

  // It comes back (an upgrade, a crash): so does the node.
  ASSERT_TRUE(session.start()) << *session.unavailable;
  expectNodeBackSoon("PipeWire restarted");
  Consumer again;
  expectPatternFrames(again, 3);
}

TEST_F(PipeWirePublisherTest, TheNodeAppearsWhenPipeWireStartsAfterTheDaemon) {
  ASSERT_NO_FATAL_FAILURE(startDaemon());
  const nlohmann::json off = pipewireStatus();
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["reason"], "PipeWire is not running");

  if (!session.start()) {
    GTEST_SKIP() << *session.unavailable;
  }
  expectNodeBackSoon("PipeWire started");
  Consumer consumer;
  expectPatternFrames(consumer, 3);
}

// Runs gst-launch-1.0 with `pipeline` (after a bounded wait) and returns
// what it printed; `status` its exit status.
std::string runGStreamer(const std::string& pipeline, const std::filesystem::path& log, int& status) {
  const std::string command = "timeout 40 gst-launch-1.0 -v " + pipeline + " >'" + log.string() + "' 2>&1";
  status = std::system(command.c_str());
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The mean rate of the buffers that reached the identity element, from their
// timestamps, leaving out the first few (the stream settling); reported, not
// checked: it follows the machine's load.
double measuredRate(const std::string& output) {
  static const std::regex pts(R"(identity0:sink\).*pts: (\d+):(\d+):(\d+\.\d+))");
  std::vector<double> times;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), pts); it != std::sregex_iterator(); ++it) {
    times.push_back(std::stod((*it)[1]) * 3600 + std::stod((*it)[2]) * 60 + std::stod((*it)[3]));
  }
  constexpr size_t settle = 5;
  if (times.size() < settle + 10) {
    return 0;
  }
  return static_cast<double>(times.size() - 1 - settle) / (times.back() - times[settle]);
}

// GStreamer's pipewiresrc, as an application would use it, asking for 30/1,
// 15/1 and a range: each negotiates at once, gets frames at the rate it
// negotiated (the daemon drops frames to fit 15/1) and the composite's
// colours in the YUY2 the format states (BT.601, limited range).
TEST_F(PipeWirePublisherTest, AGStreamerClientGetsTheRateItAsksForAndTheStatedColours) {
  if (!onPath("gst-launch-1.0") || std::system("gst-inspect-1.0 pipewiresrc >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "GStreamer's pipewiresrc is not installed (gstreamer1.0-pipewire, gstreamer1.0-tools)";
  }
  // The plugin registry is made once for this test, in its own directory.
  ::setenv("GST_REGISTRY", (runtime.root() / "gst-registry.bin").c_str(), 1);
  if (!session.start()) {
    GTEST_SKIP() << *session.unavailable;
  }
  ASSERT_NO_FATAL_FAILURE(startDaemon());
  ASSERT_TRUE(pipewireStatus()["enabled"]) << pipewireStatus()["reason"];

  // The application sends a yellow composite at 30 fps throughout.
  SinkClient client;
  client.bind(runtime.camera() / wire::sinkSocketName);
  std::atomic<bool> sending{true};
  std::thread application([&] {
    platform::PixelBuffer yellow(FrameChannel::frameWidth, FrameChannel::frameHeight);
    yellow.fill(0, 255, 255, 255); // B, G, R, A
    auto next = std::chrono::steady_clock::now();
    while (sending) {
      client.enqueue(yellow, platform::Clock::system().nowNanoseconds());
      next += std::chrono::nanoseconds(FrameChannel::frameDurationNanoseconds);
      std::this_thread::sleep_until(next);
    }
  });
  struct Ask {
    const char* framerate;
    const char* negotiated;
    double leastShare, mostShare; // of the camera's frames while the reader streams
  };
  // A first reader meets a daemon and a PipeWire still settling (fresh
  // buffers, a cold plugin registry): it warms them up, unmeasured.
  int warmUp = 0;
  runGStreamer("pipewiresrc target-object=lanternfly num-buffers=10 ! 'video/x-raw,format=YUY2' ! fakesink",
               runtime.root() / "gst.log", warmUp);
  for (const Ask& ask :
       {Ask{"30/1", "30/1", 0.9, 100}, Ask{"15/1", "15/1", 0.35, 0.7}, Ask{"[1/1,30/1]", "30/1", 0.9, 100}}) {
    const nlohmann::json before = status();
    const uint64_t publishedBefore = pipewireStatus()["framesPublished"];
    int exit = 0;
    const std::string out = runGStreamer(
        std::string("pipewiresrc target-object=lanternfly num-buffers=45 ! 'video/x-raw,format=YUY2,framerate=") +
            ask.framerate + "' ! identity silent=false ! fakesink",
        runtime.root() / "gst.log", exit);
    if (exit != 0 && session.sessionManagerGone()) {
      sending = false;
      application.join();
      GTEST_SKIP() << *session.sessionManagerGone();
    }
    ASSERT_EQ(exit, 0) << ask.framerate << ": " << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    EXPECT_NE(out.find(std::string("framerate=(fraction)") + ask.negotiated), std::string::npos) << ask.framerate;
    // What the reader got against what the camera had while it read (the
    // daemon relays frames only while someone streams): all of them at 30/1
    // (and repeats where the next came late), about every other one at 15/1.
    // Counted, not timed, so a loaded machine does not change the answer.
    const double relayed = status()["framesRelayed"].get<double>() - before["framesRelayed"].get<double>();
    const double published = pipewireStatus()["framesPublished"].get<double>() - static_cast<double>(publishedBefore);
    ASSERT_GT(relayed, 0) << ask.framerate;
    EXPECT_GE(published / relayed, ask.leastShare) << ask.framerate << ": " << published << " of " << relayed;
    EXPECT_LE(published / relayed, ask.mostShare) << ask.framerate << ": " << published << " of " << relayed;
    RecordProperty(std::string("gstRate ") + ask.framerate, std::to_string(measuredRate(out)));
  }

  int exit = 0;
  const auto frames = runtime.root() / "frames.yuy2";
  runGStreamer("pipewiresrc target-object=lanternfly num-buffers=3 ! 'video/x-raw,format=YUY2,framerate=30/1' ! "
               "filesink location='" + frames.string() + "'",
               runtime.root() / "gst.log", exit);
  sending = false;
  application.join();
  ASSERT_EQ(exit, 0);
  std::ifstream in(frames, std::ios::binary);
  std::vector<uint8_t> yuyv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr size_t frameBytes = 1920u * 1080u * 2u;
  ASSERT_EQ(yuyv.size(), 3 * frameBytes);
  const uint8_t* last = yuyv.data() + 2 * frameBytes + 540u * 3840u + 960u * 2u; // mid-frame, an even pixel
  // Decoded as the format says: BT.601 matrix, limited range.
  const double y = (last[0] - 16) * 255.0 / 219, cb = (last[1] - 128) * 255.0 / 224, cr = (last[3] - 128) * 255.0 / 224;
  const double r = y + 1.402 * cr, g = y - 0.344136 * cb - 0.714136 * cr, b = y + 1.772 * cb;
  EXPECT_NEAR(r, 255, 3);
  EXPECT_NEAR(g, 255, 3);
  EXPECT_NEAR(b, 0, 3);
}

} // namespace
} // namespace lanternfly
