// When the PipeWire publisher tries to reach PipeWire again: the schedule
// on a timer the test fires by hand, then the publisher itself noticing
// PipeWire's socket appear while its timer would wait an hour.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "platform/Clock.h"
#include "platform/ipc/ScopedFd.h"
#include "platform/ipc/SeqpacketSocket.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionProviderSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/ReconnectSchedule.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/pipewire/PipeWirePublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/CamdTestSupport.h"

namespace lanternfly {
namespace {

constexpr int64_t first = PipeWirePublisher::firstRetryNs;
constexpr int64_t longest = PipeWirePublisher::longestRetryNs;

// A schedule whose timer only records, and whose attempts succeed when the
// test says the server is up.
struct Harness {
  bool serverUp = false;
  int attempts = 0;
  std::optional<int64_t> armed; // the delay the retry timer waits, while armed
  ReconnectSchedule schedule{
      {first, longest},
      {.arm = [this](int64_t delayNs) { armed = delayNs; }, .disarm = [this] { armed.reset(); }},
      [this] {
        ++attempts;
        return serverUp;
      }};
  // The retry timer fires; the delay it waited.
  int64_t fire() {
    const int64_t waited = armed.value_or(-1);
    armed.reset();
    schedule.tryNow();
    return waited;
  }
};

TEST(ReconnectSchedule, RetriesBackOffToTheLongestDelay) {
  Harness h;
  h.schedule.tryNow();
  EXPECT_EQ(h.attempts, 1);
  std::vector<int64_t> waits;
  for (int i = 0; i < 7; ++i) {
    waits.push_back(h.fire());
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{first, 2 * first, 4 * first, 8 * first, longest, longest, longest}));
  EXPECT_EQ(h.attempts, 8);
  h.serverUp = true;
  h.fire();
  EXPECT_TRUE(h.schedule.connected());
  EXPECT_FALSE(h.armed) << "connected: no retry waits";
}

TEST(ReconnectSchedule, AConnectionMadeStartsTheDelaysOver) {
  // Connected after backing off to the longest delay, the connection is
  // lost: the first retry comes soon again.
  Harness h;
  h.schedule.tryNow();
  for (int i = 0; i < 6; ++i) {
    h.fire();
  }
  h.serverUp = true;
  h.fire();
  ASSERT_TRUE(h.schedule.connected());
  h.serverUp = false;
  h.schedule.lost();
  EXPECT_FALSE(h.schedule.connected());
  EXPECT_EQ(h.armed, first);
  EXPECT_EQ(h.fire(), first);
  EXPECT_EQ(h.armed, 2 * first);
}

TEST(ReconnectSchedule, TheServersSocketAppearingTriesAtOnceUnlessConnected) {
  struct Case {
    const char* what;
    bool upWhenItAppears;
    bool connected;               // after it appeared
    std::optional<int64_t> armed; // the retry then waiting
  } cases[] = {
      {"PipeWire answers", true, true, std::nullopt},
      // Its socket exists before it listens: the next try comes soon.
      {"PipeWire not ready yet", false, false, first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.schedule.tryNow();
    for (int i = 0; i < 5; ++i) {
      h.fire(); // backed off to the longest delay
    }
    ASSERT_EQ(h.armed, longest);
    const int before = h.attempts;
    h.serverUp = c.upWhenItAppears;
    h.schedule.serverAppeared();
    EXPECT_EQ(h.attempts, before + 1) << "tried at once";
    EXPECT_EQ(h.schedule.connected(), c.connected);
    EXPECT_EQ(h.armed, c.armed);
  }
  // Connected, another socket event changes nothing.
  Harness h;
  h.serverUp = true;
  h.schedule.tryNow();
  h.schedule.serverAppeared();
  EXPECT_EQ(h.attempts, 1);
  EXPECT_FALSE(h.armed);
}

// The publisher itself, with retries an hour apart: only its watch on
// PipeWire's socket can make it try when the socket appears. A listening
// socket moved into place under PipeWire's name takes the connection.
TEST(ReconnectSchedule, ThePublisherTriesWhenPipeWiresSocketAppears) {
  test::TempRuntimeDir runtime; // PipeWire's socket is looked for here
  ::unsetenv("PIPEWIRE_REMOTE");
  ::unsetenv("PIPEWIRE_RUNTIME_DIR");
  test::FakeRepeatingTimer timer;
  test::LoopThread loop;
  constexpr int64_t hour = 3'600'000'000'000;
  std::unique_ptr<CameraExtensionProviderSource> provider;
  std::unique_ptr<PipeWirePublisher> publisher;
  loop.sync([&] {
    provider = std::make_unique<CameraExtensionProviderSource>(platform::Clock::system(), timer);
    publisher = std::make_unique<PipeWirePublisher>(loop.loop(), provider->deviceSource().sourceStream(),
                                                    ReconnectSchedule::Delays{hour, hour});
  });
  EXPECT_FALSE(loop.sync([&] { return publisher->enabled(); }));

  const auto staged = runtime.root() / "staged";
  platform::ScopedFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, staged.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(server.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server.get(), 4), 0);
  std::filesystem::rename(staged, runtime.root() / "pipewire-0");
  EXPECT_TRUE(platform::waitReadable(server.get(), 5000))
      << "the publisher did not try when the socket appeared";

  loop.sync([&] {
    publisher.reset();
    provider.reset();
  });
}

} // namespace
} // namespace lanternfly
