// Who gets a place on the tap, and how fast: readers bound from a set made in
// advance, nothing made for connections already gone, readers that stopped
// reading making room, and refusals logged at most once a second.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/PixelBuffer.h"
#include "platform/ipc/IpcError.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionProviderSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/RefusalLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/TapPublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/CamdTestSupport.h"

namespace lanternfly {
namespace {

namespace wire = WireProtocol;
using namespace std::chrono_literals;

// The tap on its own loop thread, its slot sets made through a maker the
// test can hold.
class TapAdmissionTest : public ::testing::Test {
protected:
  void SetUp() override {
    loop.sync([&] {
      provider = std::make_unique<CameraExtensionProviderSource>(platform::Clock::system(), timer);
      tap = std::make_unique<TapPublisher>(loop.loop(), device().sourceStream(), tapPath(), ::getuid(), [this] {
        std::unique_lock hold(gateMutex);
        gateWake.wait(hold, [this] { return gateOpen; });
        ++made;
        return TapPublisher::makeReaderSlots();
      });
      device().sourceStream().addPublisher(*tap);
    });
  }
  void TearDown() override {
    holdMaker(false);
    loop.sync([&] {
      device().sourceStream().removePublisher(*tap);
      tap.reset();
      provider.reset();
    });
  }
  CameraExtensionDeviceSource& device() { return provider->deviceSource(); }
  std::filesystem::path tapPath() const { return CameraRuntimeDirectory::ensure() / wire::tapSocketName; }
  void holdMaker(bool held) {
    {
      std::lock_guard hold(gateMutex);
      gateOpen = !held;
    }
    gateWake.notify_all();
  }
  // Sends one frame of `value` bytes to every reader.
  void send(uint8_t value) {
    frame.fill(value, value, value, 255);
    loop.sync([&] {
      device().sourceStream().send(VideoFrameView{.pixels = frame.data(), .stride = frame.stride()},
                                   platform::Clock::system().nowNanoseconds());
    });
  }
  // Waits (bounded) until `condition` holds on the loop thread.
  template <class F> bool eventually(F&& condition) {
    for (int i = 0; i < 5000; ++i) {
      if (loop.sync([&] { return condition(); })) {
        return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // The value of the next frame `reader` reads, or -1 when none comes.
  static int next(TapReader& reader) {
    int value = -1;
    reader.readFrame(5000, [&](const TapReader::Frame& f) { value = f.pixels[0]; });
    return value;
  }

  test::TempRuntimeDir runtime;
  test::FakeRepeatingTimer timer;
  test::LoopThread loop;
  std::unique_ptr<CameraExtensionProviderSource> provider;
  std::unique_ptr<TapPublisher> tap;
  platform::PixelBuffer frame{FrameChannel::frameWidth, FrameChannel::frameHeight};
  std::mutex gateMutex;
  std::condition_variable gateWake;
  bool gateOpen = true;
  std::atomic<int> made{0};
};

TEST_F(TapAdmissionTest, ANewReaderIsBoundFromASetMadeInAdvanceWhileTheMakerIsBusy) {
  TapReader first(tapPath(), 10'000);
  ASSERT_TRUE(eventually([&] { return tap->spareReady(); })) << "no set made in advance after the first reader";
  holdMaker(true);
  // Nothing can be made now: the newcomer is bound at once or not at all.
  TapReader second(tapPath(), 2000);
  send(7);
  EXPECT_EQ(next(first), 7);
  EXPECT_EQ(next(second), 7);
  EXPECT_EQ(made, 2);
}

TEST_F(TapAdmissionTest, ConnectionsGoneBeforeTheirTurnGetNoSlots) {
  TapReader reader(tapPath(), 10'000);
  ASSERT_TRUE(eventually([&] { return tap->spareReady(); }));
  const int before = made;
  // Connected and closed while the loop is busy here (as many as the
  // listener's backlog holds): by the time it takes them, they are gone.
  loop.sync([&] {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, tapPath().c_str(), sizeof addr.sun_path - 1);
    for (int i = 0; i < 6; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << i;
      ::close(fd);
    }
  });
  for (int i = 0; i < 20; ++i) {
    loop.sync([] {}); // a few turns of the loop, four accepts each
  }
  EXPECT_EQ(made, before);
  EXPECT_TRUE(loop.sync([&] { return tap->spareReady() && tap->status().readers == 1; }));
  send(3);
  EXPECT_EQ(next(reader), 3);
}

TEST_F(TapAdmissionTest, ReadersThatStoppedReadingMakeRoomForANewOne) {
  std::vector<std::unique_ptr<TapReader>> readers;
  for (size_t i = 0; i < TapPublisher::maxReaders; ++i) {
    readers.push_back(std::make_unique<TapReader>(tapPath(), 10'000));
  }
  send(1);
  for (auto& r : readers) {
    ASSERT_EQ(next(*r), 1); // each has read, and then stops
  }
  send(2);
  const size_t mark = test::cameraLogMark();
  // They read a moment ago: nobody's place is free yet.
  EXPECT_THROW(TapReader(tapPath(), 2000), platform::IpcError);
  std::this_thread::sleep_for(TapPublisher::stallAfter + 100ms);
  TapReader newcomer(tapPath(), 10'000);
  send(4);
  EXPECT_EQ(next(newcomer), 4);
  const auto lines = test::cameraLogLines(mark);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("tap reader dropped: it stopped reading while a newer reader waited") !=
                                   std::string::npos;
                          }),
            1);
}

// Readers that gave back every frame they were lent wait for the next one:
// however long the camera sends nothing, none of them has stalled, and a
// newcomer finds no place.
TEST_F(TapAdmissionTest, ReadersWaitingForAFrameKeepTheirPlaces) {
  std::vector<std::unique_ptr<TapReader>> readers;
  for (size_t i = 0; i < TapPublisher::maxReaders; ++i) {
    readers.push_back(std::make_unique<TapReader>(tapPath(), 10'000));
  }
  send(1);
  for (auto& r : readers) {
    ASSERT_EQ(next(*r), 1); // read and given back
  }
  std::this_thread::sleep_for(TapPublisher::stallAfter + 100ms);
  EXPECT_THROW(TapReader(tapPath(), 2000), platform::IpcError);
  EXPECT_TRUE(loop.sync([&] { return tap->status().readers == TapPublisher::maxReaders; }));
  send(5);
  for (auto& r : readers) {
    EXPECT_EQ(next(*r), 5);
  }
}

// A process that connects in a loop gets a log line a second, not one a
// connection, and the lines add up to every refusal.
TEST(RefusalLog, LogsAtMostOnceASecondWithTheCount) {
  RefusalLog log("tap");
  const size_t mark = test::cameraLogMark();
  constexpr int64_t second = RefusalLog::intervalNs;
  for (int i = 0; i < 1000; ++i) {
    log.refused("process 42 connects faster than allowed", i * (7 * second / 2) / 1000); // 3.5 s of them
  }
  log.flush(5 * second); // a second after the last line: the rest is due
  const auto lines = test::cameraLogLines(mark);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_LE(lines.size(), 5u);
  EXPECT_NE(lines.front().find("tap connection refused: process 42 connects faster than allowed"), std::string::npos)
      << "the first is logged at once";
  EXPECT_EQ(log.total(), 1000u);
  int counted = 1;
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto at = lines[i].find("tap: ");
    ASSERT_NE(at, std::string::npos) << lines[i];
    counted += std::stoi(lines[i].substr(at + 5));
  }
  EXPECT_EQ(counted, 1000);
}

} // namespace
} // namespace lanternfly
