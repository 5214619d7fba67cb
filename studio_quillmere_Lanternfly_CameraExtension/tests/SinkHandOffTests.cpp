// The sink hand-off over a real socket: SinkClient against the daemon's
// SinkServer in a private runtime directory, and hostile peers that must be
// dropped without harming the daemon.

#include <cstring>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/PixelBuffer.h"
#include "platform/ipc/IpcError.h"
#include "platform/ipc/SeqpacketSocket.h"
#include "platform/ipc/SharedMemory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionProviderSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/ControlServer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeerListener.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/SinkServer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/TapPublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/ControlClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameSlotPool.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/SinkClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/CamdTestSupport.h"

namespace lanternfly {
namespace {

namespace wire = WireProtocol;
using Status = SinkClient::EnqueueStatus;
using platform::ScopedFd;
using namespace std::chrono_literals;

// The daemon's sink side on its own loop thread, with a streaming reader.
class SinkHandOffTest : public ::testing::Test {
protected:
  void SetUp() override { start(static_cast<int64_t>(::getuid())); }
  void start(int64_t allowedUid) {
    loop.sync([&] {
      provider = std::make_unique<CameraExtensionProviderSource>(platform::Clock::system(), timer);
      device().sourceStream().addPublisher(publisher);
      device().sourceStream().startStream();
      server = std::make_unique<SinkServer>(loop.loop(), device().sinkStream(), socketPath(), allowedUid);
    });
  }
  void TearDown() override {
    loop.sync([&] {
      server.reset();
      provider.reset();
    });
  }
  CameraExtensionDeviceSource& device() { return provider->deviceSource(); }
  std::filesystem::path socketPath() const { return CameraRuntimeDirectory::ensure() / wire::sinkSocketName; }
  bool sinking() { return loop.sync([&] { return device().sinking(); }); }
  // Waits (bounded) until the loop thread has seen `n` frames.
  bool waitForFrames(size_t n) {
    for (int i = 0; i < 2000 && publisher.records().size() < n; ++i) {
      loop.sync([] {});
    }
    return publisher.records().size() >= n;
  }
  bool waitUntilNotSinking() {
    for (int i = 0; i < 2000; ++i) {
      if (!sinking()) {
        return true;
      }
      ::usleep(500);
    }
    return false;
  }

  test::TempRuntimeDir runtime;
  test::FakeRepeatingTimer timer;
  test::RecordingPublisher publisher;
  test::LoopThread loop;
  std::unique_ptr<CameraExtensionProviderSource> provider;
  std::unique_ptr<SinkServer> server;
};

std::unique_ptr<platform::PixelBuffer> frameFilledWith(uint8_t value) {
  auto frame = std::make_unique<platform::PixelBuffer>(FrameChannel::frameWidth, FrameChannel::frameHeight);
  frame->fill(value, value, value, 0xFF);
  return frame;
}

TEST_F(SinkHandOffTest, FramesArriveInOrderWithTheirContentAndTheSlotsComeBack) {
  SinkClient client;
  client.bind(socketPath());
  EXPECT_TRUE(sinking());
  for (uint8_t i = 1; i <= 5; ++i) {
    auto frame = frameFilledWith(i);
    Status s = client.enqueue(*frame, 1000 + i);
    ASSERT_EQ(s, Status::ok) << SinkClient::describe(s);
    ASSERT_TRUE(waitForFrames(i));
  }
  auto records = publisher.records();
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].seq, i);
    EXPECT_EQ(records[i].firstByte, i + 1);
    EXPECT_EQ(records[i].ptsNs, static_cast<int64_t>(1001 + i));
  }
  EXPECT_EQ(client.slotsInFlight(), 0u);
  client.unbind();
  EXPECT_TRUE(waitUntilNotSinking());
}

// Enqueue never waits; a caller that would rather not lose the frame waits
// for the daemon's release, which ends the wait as soon as it comes.
TEST_F(SinkHandOffTest, AThirdFrameWhileBothSlotsAreBusyFailsWithoutWaitingOrWaitsForTheRelease) {
  SinkClient client;
  client.bind(socketPath());
  auto frame = frameFilledWith(1);
  std::promise<void> busy, resume;
  loop.loop().post([&busy, f = resume.get_future().share()] {
    busy.set_value();
    f.wait(); // the daemon is busy until the test says
  });
  busy.get_future().wait();
  EXPECT_EQ(client.enqueue(*frame, 1), Status::ok);
  EXPECT_EQ(client.enqueue(*frame, 2), Status::ok);
  EXPECT_EQ(client.enqueue(*frame, 3), Status::noFreeSlot);
  EXPECT_FALSE(client.waitForFreeSlot(0));
  EXPECT_FALSE(client.waitForFreeSlot(20)); // nothing comes back while the daemon is busy
  std::thread daemonRuns([&] {
    std::this_thread::sleep_for(50ms);
    resume.set_value();
  });
  EXPECT_TRUE(client.waitForFreeSlot(60'000));
  daemonRuns.join();
  EXPECT_EQ(client.enqueue(*frame, 4), Status::ok);
  ASSERT_TRUE(waitForFrames(3));
  EXPECT_EQ(publisher.records().back().firstByte, 1);
}

// The application may make its frame in a slot's own memory instead of
// copying a finished one in; the slot is the same until it is handed over,
// and copying enqueues use it too.
TEST_F(SinkHandOffTest, AFrameMadeInASlotArrivesWhole) {
  SinkClient client;
  EXPECT_EQ(client.frameToWrite(), nullptr);
  EXPECT_EQ(client.enqueueWritten(1), Status::notBound);
  client.bind(socketPath());
  EXPECT_EQ(client.enqueueWritten(1), Status::badFrame); // nothing was taken to write into

  uint8_t* slot = client.frameToWrite();
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(client.frameToWrite(), slot);
  std::memset(slot, 7, wire::frameBytes - 4);
  std::memset(slot + wire::frameBytes - 4, 9, 4);
  ASSERT_EQ(client.enqueueWritten(42), Status::ok);
  ASSERT_TRUE(waitForFrames(1));
  EXPECT_EQ(publisher.records()[0].firstByte, 7);
  EXPECT_EQ(publisher.records()[0].lastByte, 9);
  EXPECT_EQ(publisher.records()[0].ptsNs, 42);

  // A slot taken for writing and then filled by a copying enqueue.
  ASSERT_NE(client.frameToWrite(), nullptr);
  auto frame = frameFilledWith(3);
  ASSERT_EQ(client.enqueue(*frame, 43), Status::ok);
  ASSERT_TRUE(waitForFrames(2));
  EXPECT_EQ(publisher.records()[1].firstByte, 3);
  EXPECT_EQ(publisher.records()[1].lastByte, 3);

  // Both slots with a busy daemon: nothing to write into until one comes back.
  std::promise<void> busy, resume;
  loop.loop().post([&busy, f = resume.get_future().share()] {
    busy.set_value();
    f.wait();
  });
  busy.get_future().wait();
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(client.frameToWrite(), nullptr);
    ASSERT_EQ(client.enqueueWritten(44 + i), Status::ok);
  }
  EXPECT_EQ(client.frameToWrite(), nullptr);
  EXPECT_EQ(client.enqueueWritten(46), Status::badFrame);
  resume.set_value();
  ASSERT_TRUE(waitForFrames(4));
  for (int i = 0; i < 2000 && client.slotsInFlight() != 0; ++i) {
    loop.sync([] {});
  }
  EXPECT_NE(client.frameToWrite(), nullptr);
}

// A tap reader that connects while the application's frames flow costs the
// sink nothing: its slots are made off the loop (held here until the test
// says), every frame meanwhile comes back as before, and the reader is
// bound and reads once its slots exist.
TEST_F(SinkHandOffTest, AReaderConnectingWhileFramesFlowCostsTheSinkNoFrame) {
  std::promise<void> making;
  std::once_flag madeOnce; // after the reader's set the tap makes a spare
  std::promise<void> mayFinish;
  std::shared_future<void> finish = mayFinish.get_future().share();
  std::unique_ptr<TapPublisher> tap;
  const auto tapPath = CameraRuntimeDirectory::ensure() / wire::tapSocketName;
  loop.sync([&] {
    tap = std::make_unique<TapPublisher>(loop.loop(), device().sourceStream(), tapPath, ::getuid(), [&, finish] {
      std::call_once(madeOnce, [&] { making.set_value(); });
      finish.wait();
      return TapPublisher::makeReaderSlots();
    });
    device().sourceStream().addPublisher(*tap);
  });
  SinkClient client;
  client.bind(socketPath());

  std::promise<int> readerSaw;
  std::thread readerThread([&] {
    try {
      TapReader reader(tapPath, 60'000);
      int first = -1;
      reader.readFrame(60'000, [&](const TapReader::Frame& f) { first = f.pixels[0]; });
      readerSaw.set_value(first);
    } catch (const platform::IpcError&) {
      readerSaw.set_value(-2);
    }
  });
  const bool slotsBeingMade = making.get_future().wait_for(60s) == std::future_status::ready;
  EXPECT_TRUE(slotsBeingMade);
  // Both slots with the daemon each time: only a loop that runs gives one back.
  auto frame = frameFilledWith(1);
  bool everyFrameCameBack = client.enqueue(*frame, 0) == Status::ok;
  for (int i = 1; i < 6 && everyFrameCameBack; ++i) {
    everyFrameCameBack = client.enqueue(*frame, i) == Status::ok && client.waitForFreeSlot(60'000);
  }
  EXPECT_TRUE(everyFrameCameBack) << "the sink waited for a reader's slots";
  mayFinish.set_value();

  // The reader reads frames that come after its binding; send until it has one.
  auto seen = readerSaw.get_future();
  auto later = frameFilledWith(9);
  for (int i = 0; i < 6000 && seen.wait_for(10ms) != std::future_status::ready; ++i) {
    if (client.waitForFreeSlot(60'000)) {
      client.enqueue(*later, 100 + i);
    }
  }
  readerThread.join();
  EXPECT_EQ(seen.get(), 9);
  client.unbind();
  loop.sync([&] {
    device().sourceStream().removePublisher(*tap);
    tap.reset();
  });
}

// An application that keeps both slots full on a machine too slow for its
// frames never keeps the daemon from answering: each wakeup handles a bounded
// number of the sink's messages, and STATUS is answered between frames. (Read
// until empty, the sink never is: each RELEASE brings the next FRAME.)
TEST_F(SinkHandOffTest, StatusIsAnsweredWhileTheApplicationKeepsTheSinkFull) {
  struct SlowPublisher final : FramePublisher {
    std::string_view name() const override { return "slow"; }
    void publish(const VideoFrameView&, int64_t) override { std::this_thread::sleep_for(15ms); }
    PublisherStatus status() const override { return {.name = "slow", .enabled = true}; }
  } slow;
  std::unique_ptr<ControlServer> control;
  const auto controlPath = CameraRuntimeDirectory::ensure() / wire::controlSocketName;
  loop.sync([&] {
    device().sourceStream().addPublisher(slow);
    control = std::make_unique<ControlServer>(loop.loop(), controlPath, ::getuid(),
                                              [](std::string_view) { return std::string("{}"); });
  });
  SinkClient client;
  client.bind(socketPath());
  std::atomic<bool> flooding{true};
  std::thread application([&] {
    auto frame = frameFilledWith(3);
    for (int64_t pts = 0; flooding; ++pts) {
      if (client.waitForFreeSlot(1000)) {
        client.enqueue(*frame, pts);
      }
    }
  });
  // The application's frames flow (bounded wait: a sanitizer build starts slowly).
  for (int i = 0; i < 10'000 && publisher.records().size() < 3; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GE(publisher.records().size(), 3u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NO_THROW(ControlClient::request(controlPath, "STATUS", 1000)) << "request " << i;
  }
  flooding = false;
  application.join();
  loop.sync([&] {
    control.reset();
    device().sourceStream().removePublisher(slow);
  });
}

TEST_F(SinkHandOffTest, EveryEnqueueFailsOnceTheDaemonIsGoneAndRebindingWorks) {
  SinkClient client;
  client.bind(socketPath());
  loop.sync([&] { server.reset(); });
  auto frame = frameFilledWith(1);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(client.enqueue(*frame, i), Status::peerHungUp) << i;
  }
  EXPECT_FALSE(client.waitForFreeSlot(60'000)); // at once: nothing will come back
  EXPECT_FALSE(sinking());
  loop.sync([&] {
    server = std::make_unique<SinkServer>(loop.loop(), device().sinkStream(), socketPath(), ::getuid());
  });
  client.bind(socketPath());
  EXPECT_EQ(client.enqueue(*frame, 1), Status::ok);
  EXPECT_EQ(SinkClient().enqueue(*frame, 1), Status::notBound);
}

TEST_F(SinkHandOffTest, ANewerBindingReplacesTheOlder) {
  SinkClient first, second;
  first.bind(socketPath());
  second.bind(socketPath());
  auto frame = frameFilledWith(3);
  EXPECT_EQ(second.enqueue(*frame, 1), Status::ok);
  ASSERT_TRUE(waitForFrames(1));
  EXPECT_EQ(first.enqueue(*frame, 2), Status::peerHungUp);
  EXPECT_TRUE(sinking());
}

// The older application's very next enqueue fails, however soon it comes
// after the newer binding: a frame handed over then would reach nobody.
TEST_F(SinkHandOffTest, TheReplacedBindingsNextEnqueueFailsAtOnce) {
  auto frame = frameFilledWith(3);
  int handedToNobody = 0;
  for (int round = 0; round < 10; ++round) {
    SinkClient first, second;
    first.bind(socketPath());
    second.bind(socketPath());
    handedToNobody += first.enqueue(*frame, round) != Status::peerHungUp;
  }
  EXPECT_EQ(handedToNobody, 0);
}

// A release that is there when the wait's time is up is taken: the clock
// says the time is up just as the daemon's releases arrive.
TEST_F(SinkHandOffTest, AReleaseThatComesWithTheDeadlineIsTaken) {
  struct DeadlineClock final : platform::Clock {
    int64_t nowNanoseconds() const override {
      if (++reads == 2) {
        atDeadline();
        return 1'000'000'000; // long past the deadline
      }
      return 0;
    }
    mutable int reads = 0;
    std::function<void()> atDeadline;
  } clock;
  SinkClient client(clock);
  client.bind(socketPath());
  auto frame = frameFilledWith(1);
  std::promise<void> busy, resume;
  loop.loop().post([&busy, f = resume.get_future().share()] {
    busy.set_value();
    f.wait();
  });
  busy.get_future().wait();
  ASSERT_EQ(client.enqueue(*frame, 1), Status::ok);
  ASSERT_EQ(client.enqueue(*frame, 2), Status::ok);
  clock.atDeadline = [&] {
    resume.set_value();
    ASSERT_TRUE(waitForFrames(2)); // the loop has sent both releases
  };
  clock.reads = 0;
  EXPECT_TRUE(client.waitForFreeSlot(5));
}

// A raw peer that speaks the protocol (or not) by hand.
struct RawPeer {
  explicit RawPeer(const std::filesystem::path& path) : fd(platform::connectSeqpacket(path)) {}
  // Sends BIND with `fds` and returns the answer's type (nothing if closed).
  std::optional<wire::MessageType> bind(const wire::BindMessage& m, const std::vector<int>& fds) {
    EXPECT_EQ(platform::sendStruct(fd.get(), m, fds), 0);
    return answer();
  }
  std::optional<wire::MessageType> answer() {
    if (!platform::waitReadable(fd.get(), 2000)) {
      return std::nullopt;
    }
    std::byte buffer[wire::maxMessageBytes];
    auto r = platform::receiveMessage(fd.get(), buffer);
    if (r.status != platform::ReceivedMessage::Status::message) {
      return std::nullopt;
    }
    return wire::typeOf(std::span<const std::byte>(buffer, r.size));
  }
  bool closedByDaemon() {
    std::byte buffer[wire::maxMessageBytes];
    for (int i = 0; i < 20; ++i) {
      if (platform::waitReadable(fd.get(), 100) &&
          platform::receiveMessage(fd.get(), buffer).status == platform::ReceivedMessage::Status::closed) {
        return true;
      }
    }
    return false;
  }
  ScopedFd fd;
};

ScopedFd memfd(size_t bytes, bool sealed) {
  ScopedFd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(bytes)), 0);
  if (sealed) {
    ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
  }
  return fd;
}

TEST_F(SinkHandOffTest, BadBindingsAreRefusedAndTheConnectionClosed) {
  struct Case {
    const char* what;
    wire::BindMessage message;
    size_t bytes;
    bool sealed;
    int fdCount;
  };
  wire::BindMessage good;
  wire::BindMessage otherVersion = good, otherSize = good, otherFormat = good;
  otherVersion.version = 99;
  otherSize.width = 640;
  otherFormat.pixelFormat = 0x32595559; // YUY2
  const Case cases[] = {
      {"wrong protocol version", otherVersion, wire::frameBytes, true, 2},
      {"wrong frame size", otherSize, wire::frameBytes, true, 2},
      {"wrong pixel format", otherFormat, wire::frameBytes, true, 2},
      {"memfd of the wrong size", good, wire::frameBytes - 4096, true, 2},
      {"unsealed memfd", good, wire::frameBytes, false, 2},
      {"one slot only", good, wire::frameBytes, true, 1},
      {"no slots", good, wire::frameBytes, true, 0},
  };
  for (const Case& c : cases) {
    RawPeer peer(socketPath());
    std::vector<ScopedFd> owned;
    std::vector<int> fds;
    for (int i = 0; i < c.fdCount; ++i) {
      owned.push_back(memfd(c.bytes, c.sealed));
      fds.push_back(owned.back().get());
    }
    EXPECT_EQ(peer.bind(c.message, fds), wire::MessageType::refused) << c.what;
    EXPECT_TRUE(peer.closedByDaemon()) << c.what;
    EXPECT_FALSE(sinking()) << c.what;
  }
  // The daemon still serves a well-behaved application afterwards.
  SinkClient client;
  client.bind(socketPath());
  EXPECT_EQ(client.enqueue(*frameFilledWith(1), 1), Status::ok);
}

// Well-formed slots for a raw peer: the pool and its descriptors.
std::pair<FrameSlotPool, std::vector<int>> goodSlots() {
  auto pool = FrameSlotPool::create(wire::slotCount, wire::frameBytes);
  auto fds = pool.fds();
  return {std::move(pool), fds};
}

TEST_F(SinkHandOffTest, HostileMessagesAfterBindingDropThePeerAndStopTheSink) {
  struct Case {
    const char* what;
    std::vector<std::byte> bytes;
  };
  auto bytesOf = [](const auto& m) {
    auto s = std::as_bytes(std::span(&m, 1));
    return std::vector<std::byte>(s.begin(), s.end());
  };
  wire::FrameMessage badSlot{.slot = 7};
  wire::ReleaseMessage release{.slot = 0};
  auto shortFrame = bytesOf(wire::FrameMessage{});
  shortFrame.resize(12);
  const Case cases[] = {
      {"slot out of range", bytesOf(badSlot)},
      {"truncated frame", shortFrame},
      {"a message only the daemon sends", bytesOf(release)},
      {"unknown type", std::vector<std::byte>(8, std::byte{0x7F})},
      {"a second bind", bytesOf(wire::BindMessage{})},
  };
  for (const Case& c : cases) {
    RawPeer peer(socketPath());
    auto slots = goodSlots();
    ASSERT_EQ(peer.bind(wire::BindMessage{}, slots.second), wire::MessageType::bound) << c.what;
    EXPECT_TRUE(sinking());
    ASSERT_EQ(platform::sendMessage(peer.fd.get(), c.bytes), 0) << c.what;
    EXPECT_TRUE(peer.closedByDaemon()) << c.what;
    EXPECT_TRUE(waitUntilNotSinking()) << c.what;
  }
  EXPECT_EQ(loop.sync([&] { return server->connectionsDropped(); }), std::size(cases));
}

// Connections that never bind do not lock the application out: the oldest
// unbound one makes room.
TEST_F(SinkHandOffTest, IdleConnectionsNeverLockTheApplicationOut) {
  std::vector<ScopedFd> idle;
  for (size_t i = 0; i < SinkServer::maxPendingConnections + 2; ++i) {
    idle.push_back(platform::connectSeqpacket(socketPath()));
    loop.sync([] {}); // taken in before the next one
  }
  SinkClient client;
  ASSERT_NO_THROW(client.bind(socketPath(), 2000));
  EXPECT_TRUE(sinking());
}

// A connection that does not bind in time is closed.
TEST_F(SinkHandOffTest, AConnectionThatDoesNotBindInTimeIsClosed) {
  loop.sync([&] {
    server.reset();
    server = std::make_unique<SinkServer>(loop.loop(), device().sinkStream(), socketPath(), ::getuid(), 100ms);
  });
  ScopedFd idle = platform::connectSeqpacket(socketPath());
  EXPECT_TRUE(platform::waitReadable(idle.get(), 5000));
  std::byte buffer[wire::maxMessageBytes];
  EXPECT_EQ(platform::receiveMessage(idle.get(), buffer).status, platform::ReceivedMessage::Status::closed);
  // A client that binds is taken afterwards (with the usual deadline: making
  // and sealing its slots may itself take longer than 100 ms on a busy machine).
  loop.sync([&] {
    server.reset();
    server = std::make_unique<SinkServer>(loop.loop(), device().sinkStream(), socketPath(), ::getuid());
  });
  SinkClient client;
  ASSERT_NO_THROW(client.bind(socketPath(), 2000));
  EXPECT_TRUE(sinking());
}

// A burst of connections is taken a few per wakeup, so the loop gets to its
// other events in between.
TEST(PeerListenerTest, TakesABoundedNumberOfConnectionsPerWakeup) {
  test::TempRuntimeDir runtime;
  const auto path = CameraRuntimeDirectory::ensure() / "burst.sock";
  EventLoop loop;
  std::vector<ScopedFd> accepted;
  PeerListener listener(loop, path, static_cast<int64_t>(::getuid()), "burst",
                        [&](ScopedFd fd) { accepted.push_back(std::move(fd)); });
  std::vector<ScopedFd> clients;
  for (int i = 0; i < 2 * PeerListener::maxAcceptsPerWakeup; ++i) { // within the listen backlog
    clients.push_back(platform::connectSeqpacket(path));
  }
  loop.runOnce(1000);
  EXPECT_EQ(accepted.size(), static_cast<size_t>(PeerListener::maxAcceptsPerWakeup));
  for (int i = 0; i < 10 && accepted.size() < clients.size(); ++i) {
    loop.runOnce(1000);
  }
  EXPECT_EQ(accepted.size(), clients.size()) << "the rest are taken on later wakeups";
}

TEST(PeerRateLimitTest, ABurstThenTheRefillRateForEachProcessApart) {
  PeerRateLimit limit({.perSecond = 2, .burst = 3});
  constexpr int64_t s = 1'000'000'000;
  struct Step {
    int64_t pid;
    int64_t atNs;
    bool admitted;
  };
  const Step steps[] = {
      {100, 0, true},       {100, 0, true},          {100, 0, true}, {100, 0, false}, // the burst, then none
      {200, 0, true},                                                                 // another process: its own
      {100, s / 4, false},  {100, s / 2, true},      {100, s / 2, false},             // one back every 1/2 s
      {100, 10 * s, true},  {100, 10 * s, true},     {100, 10 * s, true},
      {100, 10 * s, false},                                                           // refills no further than the burst
      {100, 5 * s, false},                                                            // a clock going back gives nothing
  };
  for (const Step& step : steps) {
    EXPECT_EQ(limit.admit(step.pid, step.atNs), step.admitted) << "pid " << step.pid << " at " << step.atNs;
  }
}

TEST(PeerRateLimitTest, RemembersABoundedNumberOfProcesses) {
  PeerRateLimit limit({.perSecond = 1, .burst = 1});
  for (int64_t pid = 0; pid < 10'000; ++pid) {
    EXPECT_TRUE(limit.admit(pid, 0));
  }
  EXPECT_LE(limit.trackedPeers(), PeerRateLimit::maxTrackedPeers);
  // Processes whose bucket is full again are forgotten first.
  EXPECT_TRUE(limit.admit(1, 5'000'000'000));
  EXPECT_LE(limit.trackedPeers(), PeerRateLimit::maxTrackedPeers);
}

// A process connecting in a loop has the connections past its allowance
// closed before they reach the socket's owner; the owner hears of the rest.
TEST(PeerListenerTest, ConnectionsPastTheRateAreClosedAtOnce) {
  test::TempRuntimeDir runtime;
  const auto path = CameraRuntimeDirectory::ensure() / "rate.sock";
  EventLoop loop;
  std::vector<ScopedFd> accepted;
  PeerListener listener(loop, path, static_cast<int64_t>(::getuid()), "rate",
                        [&](ScopedFd fd) { accepted.push_back(std::move(fd)); },
                        PeerRateLimit::Rate{.perSecond = 0.001, .burst = 3});
  std::vector<ScopedFd> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(platform::connectSeqpacket(path));
  }
  for (int i = 0; i < 10 && accepted.size() + listener.refusedForRate() < clients.size(); ++i) {
    loop.runOnce(1000);
  }
  EXPECT_EQ(accepted.size(), 3u);
  EXPECT_EQ(listener.refusedForRate(), 5u);
  // The refused ones see the daemon hang up.
  std::byte buffer[8];
  EXPECT_EQ(platform::receiveMessage(clients.back().get(), buffer).status, platform::ReceivedMessage::Status::closed);
}

// A wakeup whose quota went partly to a process over its rate leaves the
// listener unwatched for a pause (the loop would otherwise spin taking and
// closing the storm); the connections that waited are taken after it.
TEST(PeerListenerTest, AStormPausesTheListenerAndTheWaitingAreTakenAfter) {
  test::TempRuntimeDir runtime;
  const auto path = CameraRuntimeDirectory::ensure() / "storm.sock";
  EventLoop loop;
  std::vector<ScopedFd> accepted;
  PeerListener listener(loop, path, static_cast<int64_t>(::getuid()), "storm",
                        [&](ScopedFd fd) { accepted.push_back(std::move(fd)); },
                        PeerRateLimit::Rate{.perSecond = 0.001, .burst = 1});
  std::vector<ScopedFd> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(platform::connectSeqpacket(path));
  }
  loop.runOnce(1000);
  EXPECT_EQ(accepted.size(), 1u);
  EXPECT_EQ(listener.refusedForRate(), 3u);
  EXPECT_EQ(listener.stormPauses(), 1u);
  for (int i = 0; i < 10 && listener.refusedForRate() < 7; ++i) {
    loop.runOnce(1000);
  }
  EXPECT_EQ(listener.refusedForRate(), 7u) << "the waiting are taken once the pause ends";
  EXPECT_EQ(listener.stormPauses(), 2u) << "a wakeup of refusals pauses again";
  EXPECT_EQ(accepted.size(), 1u);
}

// One wakeup's quota (four connections) against allowances around it: a
// single refusal among them is a storm already; none is not.
TEST(PeerListenerTest, OneRefusalInAWakeupPausesAndNoneDoesNot) {
  struct Case {
    double burst;
    size_t accepted, refused;
    uint64_t pauses;
  } cases[] = {{4, 4, 0, 0}, {3, 3, 1, 1}, {1, 1, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("burst " + std::to_string(c.burst));
    test::TempRuntimeDir runtime;
    const auto path = CameraRuntimeDirectory::ensure() / "quota.sock";
    EventLoop loop;
    std::vector<ScopedFd> accepted;
    PeerListener listener(loop, path, static_cast<int64_t>(::getuid()), "quota",
                          [&](ScopedFd fd) { accepted.push_back(std::move(fd)); },
                          PeerRateLimit::Rate{.perSecond = 0.001, .burst = c.burst});
    static_assert(PeerListener::maxAcceptsPerWakeup == 4);
    std::vector<ScopedFd> clients;
    for (int i = 0; i < PeerListener::maxAcceptsPerWakeup; ++i) {
      clients.push_back(platform::connectSeqpacket(path));
    }
    loop.runOnce(1000);
    EXPECT_EQ(accepted.size(), c.accepted);
    EXPECT_EQ(listener.refusedForRate(), c.refused);
    EXPECT_EQ(listener.stormPauses(), c.pauses);
  }
}

// An application that exits between sending a message and reading the answer
// makes the daemon's BOUND or RELEASE fail with EPIPE: that is a hang-up, not
// a protocol error, and the sink stops as for any hang-up. One that sent
// UNBIND behind its last frame left in order, though the RELEASE found it gone.
TEST_F(SinkHandOffTest, AnApplicationGoneBeforeTheAnswerIsAHangUpNotAProtocolError) {
  struct Case {
    const char* what;
    bool bindFirst; // bound before the loop is held; else BIND is the message left unanswered
    bool unbinds;   // UNBIND follows the frame
  };
  const Case cases[] = {{"gone before BOUND", false, false},
                        {"gone before RELEASE", true, false},
                        {"unbound with a frame in flight", true, true}};
  uint64_t hangUps = 0;
  for (const Case& c : cases) {
    size_t mark = test::cameraLogMark();
    RawPeer peer(socketPath());
    auto slots = goodSlots();
    if (c.bindFirst) {
      ASSERT_EQ(peer.bind(wire::BindMessage{}, slots.second), wire::MessageType::bound) << c.what;
    }
    // Hold the loop so the application's messages and its exit are all
    // queued before the daemon answers.
    std::promise<void> busy, resume;
    loop.loop().post([&busy, f = resume.get_future().share()] {
      busy.set_value();
      f.wait();
    });
    busy.get_future().wait();
    if (c.bindFirst) {
      ASSERT_EQ(platform::sendStruct(peer.fd.get(), wire::FrameMessage{.slot = 0}), 0) << c.what;
    } else {
      ASSERT_EQ(platform::sendStruct(peer.fd.get(), wire::BindMessage{}, slots.second), 0) << c.what;
    }
    if (c.unbinds) {
      ASSERT_EQ(platform::sendStruct(peer.fd.get(), wire::UnbindMessage{}), 0) << c.what;
    }
    peer.fd = ScopedFd();
    resume.set_value();
    EXPECT_TRUE(waitUntilNotSinking()) << c.what;
    hangUps += c.unbinds ? 0 : 1;
    for (int i = 0; i < 2000 && loop.sync([&] { return server->hangUps(); }) < hangUps; ++i) {
      ::usleep(500);
    }
    EXPECT_EQ(loop.sync([&] { return server->hangUps(); }), hangUps) << c.what;
    EXPECT_EQ(loop.sync([&] { return server->connectionsDropped(); }), 0u) << c.what;
    bool hungUpLogged = false;
    for (const std::string& line : test::cameraLogLines(mark)) {
      EXPECT_EQ(line.find("consumeSampleBuffer error"), std::string::npos) << c.what << ": " << line;
      EXPECT_EQ(line.find("binding refused"), std::string::npos) << c.what << ": " << line;
      hungUpLogged = hungUpLogged || line.find("sink application hung up") != std::string::npos;
    }
    EXPECT_EQ(hungUpLogged, !c.unbinds) << c.what;
  }
}

TEST_F(SinkHandOffTest, APeerOfAnotherUserIsClosedBeforeItCanBind) {
  loop.sync([&] { server.reset(); });
  start(static_cast<int64_t>(::getuid()) + 1);
  SinkClient client;
  EXPECT_THROW(client.bind(socketPath(), 500), platform::IpcError);
  EXPECT_FALSE(sinking());
}

} // namespace
} // namespace lanternfly
