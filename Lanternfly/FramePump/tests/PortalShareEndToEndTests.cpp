// A screen shared through the desktop portal, as a call application sees it:
// inside the private Wayland session of make test-wayland (elsewhere this
// skips), the real xdg-desktop-portal hands the stand-in backend's picture
// over PipeWire to a window-capture source, whose frames are the pump's
// slide, and the composite comes back through the real daemon's tap.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Lanternfly/FramePump/DaemonVirtualCameraSystem.h"
#include "Lanternfly/FramePump/FramePump.h"
#include "platform/camera/SyntheticCameraBackend.h"
#include "platform/capture/PortalScreenCaptureBackend.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "shared/Slides/WindowCaptureSlideSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/CamdTestSupport.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/DaemonProcess.h"

namespace lanternfly::test {
namespace {

using namespace std::chrono_literals;

// The pump holds the camera backend until its last member goes (work on its
// queue may hold it a while after the test lets go).
bool waitUntilPumpIsGone(const std::shared_ptr<platform::CameraBackend>& camera) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (camera.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  return camera.use_count() == 1;
}

bool standInPortal() {
  const char* dir = std::getenv("LF_WAYLAND_TIER_DIR");
  return dir != nullptr && std::filesystem::exists(std::filesystem::path(dir) / "fake-portal.pid");
}

TEST(PortalShareEndToEnd, ASharedScreenIsTheSlideThatReachesTheTap) {
  if (!standInPortal()) {
    GTEST_SKIP() << "needs the private Wayland session of make test-wayland with the stand-in portal backend";
  }
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  TempRuntimeDir runtime;
  DaemonProcess daemon(runtime.root() / "camd.log");
  ASSERT_TRUE(daemon.waitReady(runtime.camera()));
  TapReader reader(runtime.camera() / WireProtocol::tapSocketName);

  platform::ManualExecutor main;
  platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
  FramePump::Environment env;
  env.appearanceDriver = std::make_shared<AppearanceDriver>(OverlayTransform::day4Default, 0.3);
  env.compositePreview = std::make_shared<CompositePreview>();
  env.main = &main;
  std::shared_ptr<platform::CameraBackend> camera = std::make_shared<platform::SyntheticCameraBackend>();
  env.cameraBackend = camera;
  env.virtualCamera = std::make_shared<DaemonVirtualCameraSystem>(runtime.camera());
  env.settings = &settings;
  auto pump = FramePump::create(std::move(env));
  pump->start();

  // The picker's one entry, picked; its frames become the slide.
  auto backend = std::make_shared<platform::PortalScreenCaptureBackend>();
  auto content = backend->shareableContent();
  ASSERT_TRUE(content.ok()) << content.error().message;
  ASSERT_EQ(content.value().windows.size(), 1u);
  WindowCaptureSlideSource share(WindowCaptureSlideSource::Target::ofWindow(content.value().windows[0]), backend,
                                 main);
  std::weak_ptr<FramePump> weakPump = pump;
  share.setOnFrame([weakPump](platform::ImageRef frame) {
    if (auto p = weakPump.lock()) {
      p->onQueue([frame](FramePump& q) {
        if (q.compositor()) {
          q.compositor()->setSlideTexture(frame, false);
        }
      });
    }
  });
  std::optional<std::string> started;
  share.start([&](std::optional<std::string> error) { started = error.value_or(""); });
  for (auto end = std::chrono::steady_clock::now() + 30s; !started && std::chrono::steady_clock::now() < end;) {
    main.runAll();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(started) << "the share did not start";
  ASSERT_EQ(*started, "") << *started;

  // The shared picture's top-left quarter (red) fills the pane's upper left;
  // far from the pane the camera shows through. Bounded generously: the
  // pump builds its shaders on the software renderer under sanitizers.
  bool paneShowsTheShare = false;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!paneShowsTheShare && std::chrono::steady_clock::now() < deadline) {
    main.runAll();
    // An unchanged screen sends one frame, which may come before the pump
    // has its compositor: the newest frame is handed over again.
    if (platform::ImageRef latest = share.latest()) {
      pump->onQueue([latest](FramePump& q) {
        if (q.compositor()) {
          q.compositor()->setSlideTexture(latest, false);
        }
      });
    }
    reader.readFrame(1000, [&](const TapReader::Frame& f) {
      const uint8_t* pane = f.pixels + 218 * f.stride + 4 * 370;
      paneShowsTheShare = pane[2] > 180 && pane[1] < 90 && pane[0] < 90;
    });
  }
  EXPECT_TRUE(paneShowsTheShare) << "the shared screen never reached the virtual camera";
  share.stop(nullptr);
  pump->stop();
  main.runAll();
  pump.reset();
  EXPECT_TRUE(waitUntilPumpIsGone(camera));
}

} // namespace
} // namespace lanternfly::test
