// The real lanternfly-camd as a process in a private runtime directory, fed
// through SinkClient and read through the tap.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "platform/PixelBuffer.h"
#include "platform/ipc/IpcError.h"
#include "platform/ipc/SeqpacketSocket.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/ControlServer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/TapPublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/ControlClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameBarcode.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/SinkClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/CamdTestSupport.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/DaemonProcess.h"

namespace lanternfly {
namespace {

namespace wire = WireProtocol;
using namespace std::chrono_literals;

using test::DaemonProcess;

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DaemonProcessTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(daemon.waitReady(runtime.camera())); }
  std::filesystem::path path(const char* name) const { return runtime.camera() / name; }
  nlohmann::json control(const char* request) {
    return nlohmann::json::parse(ControlClient::request(path(wire::controlSocketName), request));
  }

  test::TempRuntimeDir runtime;
  std::filesystem::path log = runtime.root() / "camd.log";
  DaemonProcess daemon{log};
};

// What one tap frame shows: an application frame's barcode, or the pattern.
struct Seen {
  std::optional<FrameBarcode::Payload> barcode;
  bool bandOnTop = false; // rows 0-9 white, row 10 black
};

Seen look(const TapReader::Frame& f) {
  auto white = [&](int row) { return f.pixels[static_cast<size_t>(row) * f.stride + 4] == 0xFF; };
  return {FrameBarcode::decodeBgra(f.pixels, f.stride), white(0) && white(9) && !white(10)};
}

TEST_F(DaemonProcessTest, PatternUntilBoundThenEveryFrameInOrderThenPatternAgain) {
  TapReader reader(path(wire::tapSocketName));
  Seen first;
  ASSERT_TRUE(reader.readFrame(2000, [&](const TapReader::Frame& f) { first = look(f); }));
  EXPECT_TRUE(first.bandOnTop);
  EXPECT_FALSE(first.barcode);

  SinkClient client;
  client.bind(path(wire::sinkSocketName));
  // Pattern frames sent before the binding may still be queued for us; once
  // they are read, nothing else comes until the application sends.
  while (reader.readFrame(150, [&](const TapReader::Frame& f) { EXPECT_FALSE(look(f).barcode); })) {
  }
  platform::PixelBuffer frame(FrameChannel::frameWidth, FrameChannel::frameHeight);
  frame.fill(40, 40, 40, 255);
  for (uint16_t seq = 0; seq < 70; ++seq) {
    FrameBarcode::draw(frame.data(), frame.stride(), {.seq = seq});
    auto status = client.enqueue(frame, platform::Clock::system().nowNanoseconds());
    ASSERT_EQ(status, SinkClient::EnqueueStatus::ok) << SinkClient::describe(status);
    Seen s;
    ASSERT_TRUE(reader.readFrame(2000, [&](const TapReader::Frame& f) { s = look(f); })) << "seq " << seq;
    ASSERT_TRUE(s.barcode) << "a pattern frame while bound, at seq " << seq;
    ASSERT_EQ(s.barcode->seq, seq);
  }

  client.unbind();
  bool patternBack = false;
  for (int i = 0; i < 100 && !patternBack; ++i) {
    ASSERT_TRUE(reader.readFrame(2000, [&](const TapReader::Frame& f) { patternBack = !look(f).barcode; }));
  }
  EXPECT_TRUE(patternBack);
  EXPECT_NE(readFile(log).find("sink→source latency over 60 frames: min="), std::string::npos);
}

TEST_F(DaemonProcessTest, DescribeListsTheDeviceAndBothStreamsSourceFirst) {
  auto d = control("DESCRIBE");
  EXPECT_EQ(d["device"]["name"], "Lanternfly");
  EXPECT_EQ(d["device"]["properties"]["model"], "Lanternfly Virtual Camera");
  EXPECT_EQ(d["provider"]["manufacturer"], "Quillmere Studio");
  ASSERT_EQ(d["streams"].size(), 2u);
  EXPECT_EQ(d["streams"][0]["direction"], 1);
  EXPECT_EQ(d["streams"][0]["name"], "studio.quillmere.Lanternfly.Video");
  EXPECT_EQ(d["streams"][1]["direction"], 0);
  EXPECT_EQ(d["streams"][1]["properties"]["sinkBufferQueueSize"], 1);
  EXPECT_EQ(d["format"]["width"], 1920);
  EXPECT_EQ(d["version"], LF_CAMD_BUNDLE_VERSION);
  EXPECT_EQ(control("NONSENSE")["error"], "unknown request");
}

TEST_F(DaemonProcessTest, AReaderThatKeepsItsSlotsMakesTheDaemonSkipNotWait) {
  TapReader slow(path(wire::tapSocketName));
  ASSERT_TRUE(slow.next(2000));
  ASSERT_TRUE(slow.next(2000)); // both slots held, never released
  TapReader fast(path(wire::tapSocketName));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(fast.readFrame(2000, [](const TapReader::Frame&) {}));
  }
  auto s = control("STATUS");
  EXPECT_EQ(s["sourceStreamingCount"], 2);
  EXPECT_EQ(s["publishers"][0]["name"], "tap");
  EXPECT_EQ(s["publishers"][0]["readers"], 2);
  EXPECT_GE(s["publishers"][0]["framesSkipped"], 3);
}

// Connections that sit idle never lock a real reader or the application out:
// when the tap or the control socket is full, a newcomer evicts the oldest
// idle one.
TEST_F(DaemonProcessTest, IdleConnectionsMakeRoomForNewOnes) {
  // Connects once the listen backlog has room (the daemon takes a few per wakeup).
  auto connect = [](const std::filesystem::path& socket) {
    for (int i = 0;; ++i) {
      try {
        return platform::connectSeqpacket(socket);
      } catch (const platform::IpcError&) {
        if (i == 400) throw;
        std::this_thread::sleep_for(5ms);
      }
    }
  };
  std::vector<platform::ScopedFd> idleTap, idleControl;
  for (size_t i = 0; i < TapPublisher::maxReaders; ++i) {
    idleTap.push_back(connect(path(wire::tapSocketName)));
  }
  for (size_t i = 0; i < ControlServer::maxConnections; ++i) {
    idleControl.push_back(connect(path(wire::controlSocketName)));
  }
  // The newcomer's slots come once the daemon has evicted an idle reader,
  // which takes a few wakeups of its loop: allowed more than the default
  // two seconds, so a loaded machine does not read as a refusal.
  TapReader reader(path(wire::tapSocketName), 10000);
  ASSERT_TRUE(reader.readFrame(2000, [](const TapReader::Frame&) {}));
  auto s = control("STATUS");
  EXPECT_EQ(s["publishers"][0]["readers"], TapPublisher::maxReaders);
  EXPECT_NE(readFile(log).find("tap reader dropped: it never read while a newer reader waited"), std::string::npos);
}

// Threads that connect to the tap as fast as they can: past a process's
// allowance their connections are closed before any reader is set up, so a
// reader keeps its frames and STATUS keeps answering. The rates are reported
// (the machine's load decides them); what must hold is that the storm was
// turned away and the reader never lost its place.
TEST_F(DaemonProcessTest, AConnectStormOnTheTapIsTurnedAwayWhileAReaderKeepsReading) {
  TapReader reader(path(wire::tapSocketName));
  ASSERT_TRUE(reader.readFrame(2000, [](const TapReader::Frame&) {}));
  std::atomic<bool> storming{true};
  std::atomic<uint64_t> attempts{0};
  std::vector<std::thread> storm;
  // Ends the storm however the test leaves (a failed assertion returns early).
  struct StopStorm {
    std::atomic<bool>& storming;
    std::vector<std::thread>& threads;
    void stop() {
      storming = false;
      for (auto& t : threads) {
        if (t.joinable()) {
          t.join();
        }
      }
    }
    ~StopStorm() { stop(); }
  } stopStorm{storming, storm};
  for (int t = 0; t < 4; ++t) {
    storm.emplace_back([&] {
      while (storming) {
        try {
          platform::ScopedFd fd = platform::connectSeqpacket(path(wire::tapSocketName));
          attempts++;
        } catch (const platform::IpcError&) {
          std::this_thread::yield(); // the backlog is full for a moment
        }
      }
    });
  }
  int frames = 0;
  double slowestStatusMs = 0;
  const auto started = std::chrono::steady_clock::now();
  auto nextStatus = started;
  while (std::chrono::steady_clock::now() - started < 3s) {
    ASSERT_TRUE(reader.readFrame(2000, [](const TapReader::Frame&) {})) << "the reader lost its frames";
    ++frames;
    if (std::chrono::steady_clock::now() >= nextStatus) {
      const auto asked = std::chrono::steady_clock::now();
      ASSERT_EQ(control("STATUS")["publishers"][0]["name"], "tap");
      slowestStatusMs = std::max(
          slowestStatusMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
      nextStatus += 100ms;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  stopStorm.stop();
  const double fps = frames / seconds;
  const double connectsPerSecond = static_cast<double>(attempts.load()) / seconds;
  RecordProperty("tapFps", std::to_string(fps));
  RecordProperty("slowestStatusMs", std::to_string(slowestStatusMs));
  RecordProperty("stormConnectsPerSecond", std::to_string(connectsPerSecond));
  std::printf("tap storm: %.0f connects/s, reader %.1f fps, slowest STATUS %.1f ms\n", connectsPerSecond, fps,
              slowestStatusMs);
  EXPECT_GT(attempts.load(), 2 * TapPublisher::readerRate.burst) << "the storm never outran the allowance";
  EXPECT_NE(readFile(log).find("tap connections of process"), std::string::npos);
}

TEST_F(DaemonProcessTest, AfterTheDaemonIsKilledEnqueuesFailUntilTheApplicationBindsToTheNextOne) {
  SinkClient client;
  client.bind(path(wire::sinkSocketName));
  platform::PixelBuffer frame(FrameChannel::frameWidth, FrameChannel::frameHeight);
  ASSERT_EQ(client.enqueue(frame, 1), SinkClient::EnqueueStatus::ok);
  ::kill(daemon.pid(), SIGKILL); // no clean-up: stale socket files and lock file stay
  ASSERT_TRUE(daemon.waitExit(10s));
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(client.enqueue(frame, 2), SinkClient::EnqueueStatus::peerHungUp) << i;
  }
  DaemonProcess restarted(log);
  ASSERT_TRUE(restarted.waitReady(runtime.camera()));
  client.bind(path(wire::sinkSocketName));
  EXPECT_EQ(client.enqueue(frame, 3), SinkClient::EnqueueStatus::ok);
  EXPECT_EQ(control("STATUS")["sinking"], true);
}

TEST_F(DaemonProcessTest, OnlyOneInstanceRunsAndATermLeavesNoSocketsBehind) {
  DaemonProcess second(runtime.root() / "second.log");
  EXPECT_EQ(second.waitExit(10s), 3);
  EXPECT_NE(readFile(runtime.root() / "second.log").find("already running (pid " + std::to_string(daemon.pid())),
            std::string::npos);
  ::kill(daemon.pid(), SIGTERM);
  EXPECT_EQ(daemon.waitExit(10s), 0);
  EXPECT_FALSE(std::filesystem::exists(path(wire::sinkSocketName)));
  EXPECT_FALSE(std::filesystem::exists(path(wire::tapSocketName)));
}

} // namespace
} // namespace lanternfly
