/*
 * Tests the camera session in two ways: how presets pick one of a device's formats, and how frames
 * travel from a synthetic camera to a delivery queue. The streaming test records what arrives
 * under a mutex, waits for a few frames, stops the session and only then judges the record.
 */
#include "platform/camera/CameraSession.h"

#include <condition_variable>

#include <gtest/gtest.h>

#include "platform/camera/SyntheticCameraBackend.h"

using namespace lanternfly::platform;

namespace {

// The default rate is exactly 30 fps, so a case spells out rates only when it needs a format that
// cannot run at 30.
CameraFormat yuyv(int w, int h, std::vector<FrameRateRange> rates = {{30, 30}}) {
  return {pixelFormatYUYV, w, h, std::move(rates)};
}

CameraDevice withFormats(std::vector<CameraFormat> formats) {
  CameraDevice d;
  d.formats = std::move(formats);
  return d;
}

} // namespace

TEST(CameraSession, PresetsResolveToTheDevicesFormats) {
  using P = CameraSessionPreset;
  struct Case {
    const char* name;
    std::vector<CameraFormat> formats;
    P preset;
    std::optional<CameraFormat> expected;
  } cases[] = {
      {"exact 1080p", {yuyv(1280, 720), yuyv(1920, 1080)}, P::hd1920x1080, yuyv(1920, 1080)},
      {"1080p missing", {yuyv(1280, 720)}, P::hd1920x1080, std::nullopt},
      {"30 fps preferred among equal sizes", {yuyv(1280, 720, {{5, 5}}), yuyv(1280, 720)}, P::hd1280x720,
       yuyv(1280, 720)},
      {"first when none runs at 30", {yuyv(1280, 720, {{5, 5}}), yuyv(1280, 720, {{10, 10}})}, P::hd1280x720,
       yuyv(1280, 720, {{5, 5}})},
      {"high is the largest", {yuyv(640, 480), yuyv(3840, 2160, {{5, 5}}), yuyv(1280, 720)}, P::high,
       yuyv(3840, 2160, {{5, 5}})},
      {"high on a device without formats", {}, P::high, std::nullopt},
  };
  // Both functions are held to the same table, so a preset counts as supported exactly when a
  // format is found for it.
  for (const Case& c : cases) {
    EXPECT_EQ(CameraSession::presetFormat(withFormats(c.formats), c.preset), c.expected) << c.name;
    EXPECT_EQ(CameraSession::supportsPreset(withFormats(c.formats), c.preset), c.expected.has_value()) << c.name;
  }
  EXPECT_EQ(presetName(P::hd1920x1080), "1920x1080");
}

TEST(CameraSession, SyntheticCameraStreamsAMovingPictureOntoTheDeliveryQueue) {
  auto backend = std::make_shared<SyntheticCameraBackend>();
  CameraSession session(backend);
  SerialQueue delivery("test.delivery");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int64_t, int64_t>> seen; // frame number, presentation time
  bool onQueue = true;
  // Every pixel opaque, as a real camera's: a see-through band sends the
  // picture down the blending paths a real camera never takes.
  bool opaque = true;

  std::string error;
  auto input = session.makeInput(backend->devices().at(0), error);
  ASSERT_TRUE(input) << error;
  session.setPreset(CameraSessionPreset::hd1920x1080);
  session.beginConfiguration();
  ASSERT_TRUE(session.canAddInput(*input));
  session.addInput(input);
  // Runs for each delivered frame. The flags only ever turn from true to false, so one bad frame
  // is still seen at the end.
  session.addOutput(delivery, [&](const PixelBufferRef& frame, int64_t pts) {
    std::lock_guard lock(mutex);
    onQueue = onQueue && delivery.isCurrent() && frame->width() == 1920 && frame->height() == 1080;
    seen.emplace_back(SyntheticCameraBackend::frameNumber(*frame), pts);
    for (int y = 0; y < frame->height() && opaque; ++y) {
      for (int x = 0; x < frame->width(); ++x) {
        // Pixels take four bytes with alpha last, so pixel x has its alpha at byte 4 * x + 3.
        opaque = opaque && frame->row(y)[4 * x + 3] == 255;
      }
    }
    changed.notify_all();
  });
  session.startRunning();
  EXPECT_FALSE(session.isStreaming()) << "nothing starts inside a configuration block";
  session.commitConfiguration();
  EXPECT_TRUE(session.isStreaming());
  {
    std::unique_lock lock(mutex);
    // Three frames give at least two neighbouring pairs to compare below; the five seconds only
    // bound a failing run.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= 3; }));
  }
  session.stopRunning();
  // An empty task run synchronously on the serial queue returns after deliveries queued before it,
  // so the record is complete when it is read.
  delivery.sync([] {});
  std::lock_guard lock(mutex);
  EXPECT_TRUE(onQueue);
  EXPECT_TRUE(opaque) << "a frame with see-through pixels";
  // Frame numbers may skip, since a frame can be dropped, but neither they nor the times may
  // repeat or go back.
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GT(seen[i].first, seen[i - 1].first);
    EXPECT_GT(seen[i].second, seen[i - 1].second);
  }
}
