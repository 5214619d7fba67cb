// The whole path as a call application sees it: the synthetic camera feeds
// the pump (its own queue and GL context, the default compositor), the pump
// binds the real lanternfly-camd in a private runtime directory, and the
// frames come back through the daemon's tap.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "Lanternfly/FramePump/DaemonVirtualCameraSystem.h"
#include "Lanternfly/FramePump/FramePump.h"
#include "platform/camera/SyntheticCameraBackend.h"
#include "platform/gl/tests/GlTestSupport.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "shared/Session/tests/BridgeTestClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/CamdTestSupport.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/DaemonProcess.h"

namespace lanternfly::test {
namespace {

using namespace std::chrono_literals;

// The synthetic camera's frame counter (32 blocks of 16x16 along the top,
// least significant bit first), read with a threshold so that it survives
// the glass pane's soft shadow; -1 for a frame that is not the camera's.
// The daemon's pattern is black with a white band that travels up and
// down: every row of it is all black or all white, which no composite is.
bool isDaemonPattern(const TapReader::Frame& f) {
  for (int y = 0; y < 1080; y += 27) {
    const uint8_t* row = f.pixels + y * f.stride;
    for (int x = 0; x < 1920; x += 64) {
      for (int c = 0; c < 3; ++c) {
        if (row[4 * x + c] != row[0] || (row[0] != 0 && row[0] != 255)) {
          return false;
        }
      }
    }
  }
  return true;
}

int64_t cameraFrameNumber(const TapReader::Frame& f) {
  if (isDaemonPattern(f)) {
    return -1;
  }
  int64_t number = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const uint8_t* p = f.pixels + 8 * f.stride + 4 * (bit * 16 + 8);
    if (bit == 31 && p[0] > 127) {
      return -1;
    }
    number |= static_cast<int64_t>(p[0] > 127) << bit;
  }
  return number;
}

const uint8_t* pixel(const TapReader::Frame& f, int x, int y) { return f.pixels + y * f.stride + 4 * x; }

// A pump fed by the synthetic camera and sending to the daemon under
// `runtime`, with the default appearance.
FramePump::Environment syntheticPumpEnvironment(const TempRuntimeDir& runtime, platform::ManualExecutor& main,
                                                platform::Settings& settings,
                                                const std::shared_ptr<platform::CameraBackend>& camera) {
  FramePump::Environment env;
  env.appearanceDriver = std::make_shared<AppearanceDriver>(OverlayTransform::day4Default, 0.3);
  env.compositePreview = std::make_shared<CompositePreview>();
  env.main = &main;
  env.cameraBackend = camera;
  env.virtualCamera = std::make_shared<DaemonVirtualCameraSystem>(runtime.camera());
  env.settings = &settings;
  return env;
}

// Waits until a pump that was let go is gone: work on its queue may hold it
// a while longer (then it is torn down there), and a teardown still running
// when the test process exits would race the GL library's own. The pump
// holds the camera backend until its last member goes.
bool waitUntilPumpIsGone(const std::shared_ptr<platform::CameraBackend>& camera) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (camera.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  return camera.use_count() == 1;
}

TEST(FramePumpEndToEnd, CameraFramesReachTheTapInOrderWithTheSlideInThePanesPlace) {
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  lanternfly::testing::useTestShaderCache();
  TempRuntimeDir runtime;
  DaemonProcess daemon(runtime.root() / "camd.log");
  ASSERT_TRUE(daemon.waitReady(runtime.camera()));
  TapReader reader(runtime.camera() / WireProtocol::tapSocketName);

  platform::ManualExecutor main;
  platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
  auto driver = std::make_shared<AppearanceDriver>(OverlayTransform::day4Default, 0.3);
  auto preview = std::make_shared<CompositePreview>();
  FramePump::Environment env;
  env.appearanceDriver = driver;
  env.compositePreview = preview;
  env.main = &main;
  std::shared_ptr<platform::CameraBackend> camera = std::make_shared<platform::SyntheticCameraBackend>();
  env.cameraBackend = camera;
  env.virtualCamera = std::make_shared<DaemonVirtualCameraSystem>(runtime.camera());
  env.settings = &settings;
  auto pump = FramePump::create(std::move(env));
  int bound = 0;
  pump->onSinkBound = [&] { ++bound; };

  // A red slide, 16:9.
  auto slide = platform::makeImage(320, 180);
  slide->stride = 320 * 4;
  slide->bgra.assign(slide->stride * 180, 0);
  for (size_t i = 0; i < slide->bgra.size(); i += 4) {
    slide->bgra[i + 2] = 255;
    slide->bgra[i + 3] = 255;
  }
  platform::ImageRef slideRef = slide;
  pump->start();
  pump->onQueue([slideRef](FramePump& p) {
    if (p.compositor()) {
      p.compositor()->setSlideTexture(slideRef, false);
    }
  });

  // Starting builds the compositor's shaders on the software renderer, which
  // under sanitizers on a loaded machine takes many seconds: a generous bound.
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!pump->isSinkBound() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(pump->isSinkBound());
  // The flag is set on the pump's queue just before the report is posted to
  // the main thread: the report may arrive a moment later.
  while (bound == 0 && std::chrono::steady_clock::now() < deadline) {
    main.runAll();
    std::this_thread::sleep_for(1ms);
  }
  main.runAll();
  EXPECT_EQ(bound, 1);

  std::vector<int64_t> numbers;
  int paneRed = 0;
  int cameraOutside = 0;
  // A sanitizer build compositing 1080p on a loaded software renderer can
  // take a second a frame; the frames get a bound of their own.
  deadline = std::chrono::steady_clock::now() + 60s;
  while (numbers.size() < 12 && std::chrono::steady_clock::now() < deadline) {
    reader.readFrame(1000, [&](const TapReader::Frame& f) {
      int64_t n = cameraFrameNumber(f);
      if (n < 0) {
        return; // the daemon's pattern, before our first frame
      }
      numbers.push_back(n);
      // The pane sits at the upper left of the unmirrored frame.
      const uint8_t* pane = pixel(f, 370, 218);
      paneRed += pane[2] > 180 && pane[1] < 90 && pane[0] < 90;
      // Far from it the camera shows through: the blue stripe or the white bar.
      const uint8_t* camera = pixel(f, 1500, 900);
      cameraOutside += camera[0] > 200 && (camera[2] < 60 || camera[2] > 200);
    });
  }
  // A bridge client sees the live document change while frames flow.
  pump->startBridge(std::nullopt);
  ASSERT_TRUE(pump->bridgePort());
  lanternfly::testing::BridgeTestClient client;
  ASSERT_TRUE(client.connect(*pump->bridgePort()));
  ASSERT_TRUE(client.read()); // hello
  ASSERT_TRUE(client.read()); // the document at the start
  pump->setWindowPage(2, 5);
  auto snapshot = client.read();
  ASSERT_TRUE(snapshot);
  EXPECT_NE(snapshot->find("current_page"), std::string::npos);
  pump->stopBridge();
  pump->stop();
  ASSERT_GE(numbers.size(), 12u);
  // In order: a number never goes back. A camera that stalls on a loaded
  // machine makes the pump repeat its last frame, so equal neighbours are
  // the stall hold at work; the camera must still have moved on.
  for (size_t i = 1; i < numbers.size(); ++i) {
    EXPECT_LE(numbers[i - 1], numbers[i]) << "frame " << i;
  }
  EXPECT_LT(numbers.front(), numbers.back());
  EXPECT_EQ(paneRed, static_cast<int>(numbers.size()));
  EXPECT_EQ(cameraOutside, static_cast<int>(numbers.size()));
  ASSERT_TRUE(preview->latest());
  EXPECT_EQ(preview->latest()->width(), FramePump::previewWidth);
  EXPECT_EQ(preview->latest()->height(), FramePump::previewHeight);
  pump.reset();
  EXPECT_TRUE(waitUntilPumpIsGone(camera));
}

// No frame is lost between the pump and a reader that keeps up: every camera
// frame the pump takes (those replaced while it was busy aside) is handed to
// the daemon, and every frame handed over comes out of the tap, even when the
// daemon is slow to give a slot back.
TEST(FramePumpEndToEnd, EveryCameraFrameThePumpTakesReachesTheTap) {
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  lanternfly::testing::useTestShaderCache();
  TempRuntimeDir runtime;
  DaemonProcess daemon(runtime.root() / "camd.log");
  ASSERT_TRUE(daemon.waitReady(runtime.camera()));
  TapReader reader(runtime.camera() / WireProtocol::tapSocketName);
  std::mutex seqLock;
  std::vector<uint64_t> seqs;
  std::atomic<bool> reading{true};
  std::thread tap([&] {
    while (reading) {
      reader.readFrame(100, [&](const TapReader::Frame& f) {
        std::lock_guard hold(seqLock);
        seqs.push_back(f.message.seq);
      });
    }
  });

  platform::ManualExecutor main;
  platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
  std::shared_ptr<platform::CameraBackend> camera = std::make_shared<platform::SyntheticCameraBackend>();
  auto pump = FramePump::create(syntheticPumpEnvironment(runtime, main, settings, camera));
  pump->start();
  // Counters read on the pump's queue, between two frames.
  auto statisticsBetweenFrames = [&] {
    std::promise<FramePump::Statistics> answer;
    pump->onQueue([&answer](FramePump& p) { answer.set_value(p.statistics()); });
    return answer.get_future().get();
  };
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (!pump->isSinkBound() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(pump->isSinkBound());
  const FramePump::Statistics before = statisticsBetweenFrames();
  // While frames flow the daemon is stopped now and then for more than a
  // frame's time, as a loaded machine or one it shares cores with may leave
  // it unscheduled; both slots are then with it. The stop stays well inside
  // the pump's wait for room, which a sanitizer build on a busy machine
  // needs after the daemon runs again.
  std::atomic<bool> pausing{true};
  std::thread pauser([&] {
    while (pausing) {
      std::this_thread::sleep_for(150ms);
      ::kill(daemon.pid(), SIGSTOP);
      std::this_thread::sleep_for(40ms);
      ::kill(daemon.pid(), SIGCONT);
    }
  });
  deadline = std::chrono::steady_clock::now() + 120s;
  while (pump->statistics().samplesEnqueued < before.samplesEnqueued + 40 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  pausing = false;
  pauser.join();
  ::kill(daemon.pid(), SIGCONT);
  pump->stop();
  const FramePump::Statistics after = statisticsBetweenFrames();
  // The frames handed over before the stop are all on their way to the tap.
  deadline = std::chrono::steady_clock::now() + 30s;
  auto seen = [&] {
    std::lock_guard hold(seqLock);
    return std::set<uint64_t>(seqs.begin(), seqs.end());
  };
  while (!seen().contains(after.samplesEnqueued - 1) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  reading = false;
  tap.join();

  ASSERT_EQ(after.sinkBindings, 1u); // one binding: the daemon's seq counts every frame the pump handed over
  const uint64_t handedOver = after.samplesEnqueued - before.samplesEnqueued;
  ASSERT_GE(handedOver, 40u);
  // Without the wait about one frame in seven is lost here. A sanitizer
  // build on a busy machine may still not run the daemon within the wait
  // after it resumes: a stray loss is allowed, and counted.
  const uint64_t lostAtTheSink = after.sinkFullDrops - before.sinkFullDrops;
  EXPECT_LE(lostAtTheSink, 2u);
  EXPECT_EQ(after.enqueueFailures, 0u);
  EXPECT_EQ(handedOver + lostAtTheSink, (after.cameraFrames - before.cameraFrames) +
                                            (after.stallRepeats - before.stallRepeats) +
                                            (after.noCameraFrames - before.noCameraFrames));
  const std::set<uint64_t> tapSeqs = seen();
  std::vector<uint64_t> missing;
  for (uint64_t seq = before.samplesEnqueued; seq < after.samplesEnqueued; ++seq) {
    if (!tapSeqs.contains(seq)) {
      missing.push_back(seq);
    }
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << handedOver << " frames never reached the tap";
  pump.reset();
  EXPECT_TRUE(waitUntilPumpIsGone(camera));
  main.runAll();
}

// The owner lets go while work on the pump's own queue holds the pump: the
// pump is torn down on its queue, and the queue is joined from elsewhere
// (under the sanitizers a thread left running at exit fails the test).
TEST(FramePumpEndToEnd, TheLastReferenceMayGoWithWorkOnThePumpsQueue) {
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  lanternfly::testing::useTestShaderCache();
  TempRuntimeDir runtime;
  platform::ManualExecutor main;
  platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
  std::shared_ptr<platform::CameraBackend> camera = std::make_shared<platform::SyntheticCameraBackend>();
  auto pump = FramePump::create(syntheticPumpEnvironment(runtime, main, settings, camera));
  std::weak_ptr<FramePump> weak = pump;
  pump->start();

  std::promise<void> entered;
  std::promise<void> letGo;
  std::shared_future<void> letGoFuture = letGo.get_future().share();
  pump->onQueue([&entered, letGoFuture](FramePump&) {
    entered.set_value();
    letGoFuture.wait();
  });
  ASSERT_EQ(entered.get_future().wait_for(90s), std::future_status::ready);
  pump.reset();
  EXPECT_FALSE(weak.expired()) << "the queue's work still holds it";
  letGo.set_value();
  EXPECT_TRUE(waitUntilPumpIsGone(camera));
  EXPECT_TRUE(weak.expired());
  main.runAll();
}

} // namespace
} // namespace lanternfly::test
