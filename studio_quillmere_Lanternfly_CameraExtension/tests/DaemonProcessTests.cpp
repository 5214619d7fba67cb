// The real lanternfly-camd as a process in a private runtime directory, fed
// through SinkClient and read through the tap.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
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
#include "studio_quillmere_Lanternfly_CameraExtension/tests/ConnectStorm.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/DaemonProcess.h"

namespace lanternfly {
namespace {

namespace wire = WireProtocol;
using namespace std::chrono_literals;

using test::ConnectStorm;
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

// A connection over a blocking socket: the kernel holds the connect until
// the daemon's listen backlog has room, however slowly a loaded daemon takes
// connections in.
platform::ScopedFd connectWhenThereIsRoom(const std::filesystem::path& socket) {
  platform::ScopedFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    throw platform::IpcError::fromErrno("cannot connect to " + socket.string(), errno);
  }
  return fd;
}

// STATUS over a connection that waits for room and then for the answer
// (with only a hang guard of a minute).
nlohmann::json statusWhenAnswered(const std::filesystem::path& controlSocket) {
  platform::ScopedFd fd = connectWhenThereIsRoom(controlSocket);
  timeval guard{60, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  if (::send(fd.get(), "STATUS", 6, MSG_NOSIGNAL) != 6) {
    throw platform::IpcError::fromErrno("cannot send STATUS", errno);
  }
  std::string answer(256 * 1024, '\0');
  ssize_t n;
  do {
    n = ::recv(fd.get(), answer.data(), answer.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    throw platform::IpcError::fromErrno("no answer to STATUS", errno);
  }
  answer.resize(static_cast<size_t>(n));
  return nlohmann::json::parse(answer);
}

// Connections that sit idle never lock a real reader or the application out:
// when the tap or the control socket is full, a newcomer evicts the oldest
// idle one. Every step waits for what it needs (room in the backlog, the
// daemon holding the idle readers, the newcomer's first frame), never for a
// time, so a loaded machine only makes it slower.
TEST_F(DaemonProcessTest, IdleConnectionsMakeRoomForNewOnes) {
  const auto tap = path(wire::tapSocketName);
  const auto controlSocket = path(wire::controlSocketName);
  std::vector<platform::ScopedFd> idleTap, idleControl;
  for (size_t i = 0; i < TapPublisher::maxReaders; ++i) {
    idleTap.push_back(connectWhenThereIsRoom(tap));
  }
  // The newcomer connects once the daemon holds every idle reader, so that
  // it is the one that must make room.
  while (statusWhenAnswered(controlSocket)["publishers"][0]["readers"] != TapPublisher::maxReaders) {
    std::this_thread::sleep_for(5ms);
  }
  for (size_t i = 0; i < ControlServer::maxConnections; ++i) {
    idleControl.push_back(connectWhenThereIsRoom(controlSocket));
  }
  // The long waits only guard against a hang.
  TapReader reader(tap, 60000);
  ASSERT_TRUE(reader.readFrame(60000, [](const TapReader::Frame&) {}));
  auto s = statusWhenAnswered(controlSocket);
  EXPECT_EQ(s["publishers"][0]["readers"], TapPublisher::maxReaders);
  EXPECT_NE(readFile(log).find("tap reader dropped: it never read while a newer reader waited"), std::string::npos);
}

// Other processes connect to the tap as fast as they can: past a process's
// allowance their connections are closed before any reader is set up, and a
// storm pauses the tap's listener instead of keeping the daemon's loop busy,
// so a reader keeps its frames and STATUS keeps answering. The rates are
// reported, not asserted (the machine's load decides them): the reader's
// frame rate and the slowest STATUS in a calm stretch and then in the storm,
// and the storm's as a share of the calm's. What must hold is that the storm
// was turned away and the reader never lost its place.
TEST_F(DaemonProcessTest, AConnectStormOnTheTapIsTurnedAwayWhileAReaderKeepsReading) {
  TapReader reader(path(wire::tapSocketName));
  ASSERT_TRUE(reader.readFrame(2000, [](const TapReader::Frame&) {}));
  struct Stretch {
    double fps = 0;
    double slowestStatusMs = 0;
    double medianStatusMs = 0;
    double daemonCpuShare = 0; // the daemon's CPU seconds per second
    bool readerKeptUp = true;
  };
  auto measure = [&](std::chrono::milliseconds length) {
    Stretch stretch;
    int frames = 0;
    std::vector<double> statusMs;
    const double cpuBefore = daemon.cpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    auto nextStatus = started;
    while (std::chrono::steady_clock::now() - started < length) {
      if (!reader.readFrame(2000, [](const TapReader::Frame&) {})) {
        stretch.readerKeptUp = false;
        return stretch;
      }
      ++frames;
      if (std::chrono::steady_clock::now() >= nextStatus) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(control("STATUS")["publishers"][0]["name"], "tap");
        statusMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
        nextStatus += 100ms;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    stretch.fps = frames / seconds;
    stretch.daemonCpuShare = (daemon.cpuSeconds() - cpuBefore) / seconds;
    std::sort(statusMs.begin(), statusMs.end());
    if (!statusMs.empty()) {
      stretch.slowestStatusMs = statusMs.back();
      stretch.medianStatusMs = statusMs[statusMs.size() / 2];
    }
    return stretch;
  };
  const Stretch calm = measure(2000ms);
  ASSERT_TRUE(calm.readerKeptUp) << "the reader lost its frames before the storm";
  ConnectStorm storm(path(wire::tapSocketName), 4);
  const auto stormStarted = std::chrono::steady_clock::now();
  const Stretch stormy = measure(3000ms);
  const double stormSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stormStarted).count();
  const uint64_t attempts = storm.attempts();
  storm.stop();
  ASSERT_TRUE(stormy.readerKeptUp) << "the reader lost its frames in the storm";
  const double connectsPerSecond = static_cast<double>(attempts) / stormSeconds;
  RecordProperty("calmTapFps", std::to_string(calm.fps));
  RecordProperty("stormTapFps", std::to_string(stormy.fps));
  RecordProperty("stormFpsShareOfCalm", std::to_string(stormy.fps / calm.fps));
  RecordProperty("calmSlowestStatusMs", std::to_string(calm.slowestStatusMs));
  RecordProperty("stormSlowestStatusMs", std::to_string(stormy.slowestStatusMs));
  RecordProperty("calmMedianStatusMs", std::to_string(calm.medianStatusMs));
  RecordProperty("stormMedianStatusMs", std::to_string(stormy.medianStatusMs));
  RecordProperty("calmDaemonCpuShare", std::to_string(calm.daemonCpuShare));
  RecordProperty("stormDaemonCpuShare", std::to_string(stormy.daemonCpuShare));
  RecordProperty("stormConnectsPerSecond", std::to_string(connectsPerSecond));
  std::printf("tap storm: %.0f connects/s taken; reader %.1f fps calm, %.1f fps in the storm (%.2f of calm); "
              "STATUS median/slowest %.1f/%.1f ms calm, %.1f/%.1f ms in the storm; daemon CPU %.2f calm, %.2f in "
              "the storm\n",
              connectsPerSecond, calm.fps, stormy.fps, stormy.fps / calm.fps, calm.medianStatusMs,
              calm.slowestStatusMs, stormy.medianStatusMs, stormy.slowestStatusMs, calm.daemonCpuShare,
              stormy.daemonCpuShare);
  EXPECT_GT(attempts, 2 * TapPublisher::readerRate.burst) << "the storm never outran the allowance";
  // Refusals are counted into a line a second, not logged one by one.
  std::istringstream lines(readFile(log));
  int refusalLines = 0;
  for (std::string line; std::getline(lines, line);) {
    refusalLines += line.find("refused") != std::string::npos;
  }
  EXPECT_GE(refusalLines, 1);
  EXPECT_LE(refusalLines, static_cast<int>(stormSeconds) + 2);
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

// lanternfly-vcam-read is how a person watches the camera: a daemon that
// restarts underneath it (an upgrade) costs it a moment, not the run.
TEST_F(DaemonProcessTest, TheTapReaderToolReadsOnAcrossADaemonRestart) {
  const auto out = runtime.root() / "vcam-read.out";
  const auto err = runtime.root() / "vcam-read.err";
  const pid_t reader = ::fork();
  if (reader == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    ::execl(LF_VCAM_READ_PATH, LF_VCAM_READ_PATH, "--frames=60", "--reconnect-seconds=20", nullptr);
    ::_exit(127);
  }
  auto linesRead = [&] {
    std::istringstream text(readFile(out));
    int n = 0;
    for (std::string line; std::getline(text, line);) {
      ++n;
    }
    return n;
  };
  for (int i = 0; i < 1000 && linesRead() < 10; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(linesRead(), 10) << readFile(err);
  ::kill(daemon.pid(), SIGTERM);
  ASSERT_EQ(daemon.waitExit(10s), 0);
  DaemonProcess restarted(log);
  ASSERT_TRUE(restarted.waitReady(runtime.camera()));
  int status = -1;
  for (int i = 0; i < 3000 && ::waitpid(reader, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  if (status == -1) {
    ::kill(reader, SIGKILL);
    ::waitpid(reader, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(err);
  EXPECT_EQ(linesRead(), 60);
  EXPECT_NE(readFile(err).find("reading on from the next daemon"), std::string::npos);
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
