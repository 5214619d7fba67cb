// Runs the real V4L2 path against whatever capture device this machine has
// (a webcam, or a v4l2loopback node with a writer attached); skipped when
// there is none, as on build machines.

#include <gtest/gtest.h>

#include "platform/camera/CameraSession.h"
#include "platform/camera/V4l2CameraBackend.h"
#include "platform/camera/tests/TestFrames.h"

using namespace lanternfly::platform;

TEST(RealV4l2, FirstCaptureDeviceDeliversBgraFrames) {
  auto backend = std::make_shared<V4l2CameraBackend>(V4l2Io::system(), Clock::system(), nullptr,
                                                     PublishedCameraIdentity{"Lanternfly", "", ""});
  auto devices = backend->devices();
  if (devices.empty()) {
    GTEST_SKIP() << "no V4L2 capture device on this machine (no /dev/video* that streams YUYV or MJPEG)";
  }
  const CameraDevice& device = devices.front();
  auto format = CameraSession::presetFormat(device, CameraSessionPreset::high);
  if (!format) {
    GTEST_SKIP() << device.localizedName << " offers no YUYV or MJPEG format";
  }
  std::string error;
  auto stream = backend->open(device, error);
  ASSERT_TRUE(stream) << error;
  ASSERT_EQ(stream->setFormat(*format, std::nullopt), "") << device.localizedName;
  lanternfly::platform::testing::CollectingReceiver receiver;
  ASSERT_EQ(stream->start(receiver), "");
  bool got = receiver.waitFor(2, std::chrono::seconds(5));
  stream->stop();
  ASSERT_TRUE(got) << device.localizedName << " sent no frame in 5 s (a loopback node needs a writer)";
  auto frames = receiver.frames();
  EXPECT_EQ(frames[0].first->width(), format->width);
  EXPECT_GT(frames[1].second, frames[0].second);
}
