// The V4L2 loopback publisher against a fake device (no kernel module here),
// the device probe against a fake sysfs tree, and the YUYV conversion against
// a plain BT.601 reference.

#include <cstring>
#include <deque>
#include <optional>
#include <fstream>

#include <linux/videodev2.h>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionProviderSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/v4l2/V4l2Device.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/V4l2LoopbackProbe.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/v4l2/V4l2LoopbackPublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/v4l2/YuyvConversion.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameBarcode.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/CamdTestSupport.h"

namespace lanternfly {
namespace {

namespace wire = WireProtocol;
using Publisher = V4l2LoopbackPublisher;

// A v4l2loopback output device in memory. Like the real driver (0.12.7), it
// holds no output buffer: DQBUF hands back the buffer queued most recently,
// the one readers are copying from. What each queued frame held is kept for
// the test.
struct FakeState {
  std::string driver = "v4l2 loopback";
  std::string busInfo = "platform:v4l2loopback-000";
  uint32_t caps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
  int failRequest = 0; // an ioctl number that fails with EIO
  v4l2_format format{};
  v4l2_streamparm parm{};
  uint32_t requestedMemory = 0;
  bool streaming = false;
  bool streamOnBeforeQueue = false;
  std::vector<std::vector<uint8_t>> buffers;
  std::optional<uint32_t> latest;       // buffer queued most recently
  std::vector<uint32_t> queuedIndices;  // buffer of every QBUF, in order
  std::vector<std::vector<uint8_t>> frames; // YUYV of every QBUF, in order
  std::vector<uint32_t> bytesUsed;
  bool clientUsageEvents = false; // a driver version that reports its readers
  std::deque<uint32_t> readerCounts; // pending reader-count events
};

class FakeV4l2Device final : public V4l2Device {
public:
  explicit FakeV4l2Device(FakeState& s) : s_(s) {}
  int ioctl(unsigned long request, void* arg) override {
    if (static_cast<int>(request) == s_.failRequest) {
      return EIO;
    }
    switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      std::strncpy(reinterpret_cast<char*>(cap->driver), s_.driver.c_str(), sizeof cap->driver - 1);
      std::strncpy(reinterpret_cast<char*>(cap->bus_info), s_.busInfo.c_str(), sizeof cap->bus_info - 1);
      cap->capabilities = s_.caps;
      return 0;
    }
    case VIDIOC_S_FMT: s_.format = *static_cast<v4l2_format*>(arg); return 0;
    case VIDIOC_S_PARM: s_.parm = *static_cast<v4l2_streamparm*>(arg); return 0;
    case VIDIOC_REQBUFS: {
      auto* req = static_cast<v4l2_requestbuffers*>(arg);
      s_.requestedMemory = req->memory;
      req->count = 2; // v4l2loopback's default max_buffers
      s_.buffers.assign(2, std::vector<uint8_t>(Publisher::yuyvBytes));
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* buf = static_cast<v4l2_buffer*>(arg);
      buf->length = Publisher::yuyvBytes;
      buf->m.offset = buf->index * 0x1000000;
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* buf = static_cast<v4l2_buffer*>(arg);
      s_.frames.push_back(s_.buffers[buf->index]);
      s_.bytesUsed.push_back(buf->bytesused);
      s_.queuedIndices.push_back(buf->index);
      s_.latest = buf->index;
      return 0;
    }
    case VIDIOC_DQBUF: {
      if (!s_.latest) {
        return EAGAIN;
      }
      static_cast<v4l2_buffer*>(arg)->index = *s_.latest;
      return 0;
    }
    case VIDIOC_STREAMON:
      s_.streamOnBeforeQueue = s_.frames.empty();
      s_.streaming = true;
      return 0;
    case VIDIOC_STREAMOFF: s_.streaming = false; return 0;
    case VIDIOC_SUBSCRIBE_EVENT: {
      auto* sub = static_cast<v4l2_event_subscription*>(arg);
      if (!s_.clientUsageEvents || sub->type != Publisher::clientUsageEvent) {
        return EINVAL;
      }
      if (sub->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) {
        s_.readerCounts.push_front(0);
      }
      return 0;
    }
    case VIDIOC_DQEVENT: {
      if (s_.readerCounts.empty()) {
        return ENOENT;
      }
      auto* ev = static_cast<v4l2_event*>(arg);
      ev->type = Publisher::clientUsageEvent;
      std::memcpy(ev->u.data, &s_.readerCounts.front(), sizeof(uint32_t));
      s_.readerCounts.pop_front();
      return 0;
    }
    }
    return ENOTTY;
  }
  void* map(size_t, uint32_t offset) override { return s_.buffers[offset / 0x1000000].data(); }
  void unmap(void*, size_t) override {}

private:
  FakeState& s_;
};

class V4l2LoopbackPublisherTest : public ::testing::Test {
protected:
  std::unique_ptr<Publisher> makePublisher() {
    return std::make_unique<Publisher>(std::make_unique<FakeV4l2Device>(state), "/dev/video7", "",
                                       provider.deviceSource().sourceStream(), clock, sys.root());
  }
  VideoFrameView barcodedFrame(uint16_t seq) {
    std::fill(bgra.begin(), bgra.end(), 0x30);
    FrameBarcode::draw(bgra.data(), wire::frameStride, {.seq = seq, .timeUs = 77});
    return {.pixels = bgra.data(), .seq = seq};
  }

  test::TempRuntimeDir sys; // an empty sysfs unless a test writes to it
  FakeState state;
  platform::FakeClock clock;
  test::FakeRepeatingTimer timer;
  CameraExtensionProviderSource provider{clock, timer};
  std::vector<uint8_t> bgra = std::vector<uint8_t>(wire::frameBytes);
};

TEST_F(V4l2LoopbackPublisherTest, WritesYuyvThroughMmapBuffersAndCountsAsAStreamingClient) {
  auto publisher = makePublisher();
  ASSERT_TRUE(publisher->enabled()) << publisher->status().reason;
  EXPECT_EQ(provider.deviceSource().sourceStreamingCount(), 1u);
  EXPECT_EQ(state.format.type, V4L2_BUF_TYPE_VIDEO_OUTPUT);
  EXPECT_EQ(state.format.fmt.pix.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
  EXPECT_EQ(state.format.fmt.pix.bytesperline, 3840u);
  EXPECT_EQ(state.format.fmt.pix.sizeimage, 4'147'200u);
  EXPECT_EQ(state.parm.parm.output.timeperframe.denominator, 30u);
  EXPECT_EQ(state.requestedMemory, static_cast<uint32_t>(V4L2_MEMORY_MMAP));
  for (uint16_t seq = 0; seq < 5; ++seq) {
    publisher->publish(barcodedFrame(seq), 0);
  }
  ASSERT_EQ(state.frames.size(), 5u);
  EXPECT_FALSE(state.streamOnBeforeQueue); // STREAMON only after the first QBUF
  for (uint16_t seq = 0; seq < 5; ++seq) {
    auto decoded = FrameBarcode::decodeYuyv(state.frames[seq].data(), Publisher::yuyvStride);
    ASSERT_TRUE(decoded) << seq;
    EXPECT_EQ(decoded->seq, seq);
    EXPECT_EQ(state.bytesUsed[seq], 4'147'200u);
  }
  publisher.reset();
  EXPECT_FALSE(state.streaming);
  EXPECT_EQ(provider.deviceSource().sourceStreamingCount(), 0u);
}

// A reader slower than one frame period is still copying the latest frame
// when the next is written: that one must go into the other buffer, or the
// reader sees half of each. Keep-alive repeats follow the same rule.
TEST_F(V4l2LoopbackPublisherTest, ANewFrameNeverOverwritesTheBufferHoldingTheLatestOne) {
  auto publisher = makePublisher();
  for (uint16_t seq = 0; seq < 6; ++seq) {
    publisher->publish(barcodedFrame(seq), 0);
    if (seq > 0) {
      uint32_t previous = state.queuedIndices[seq - 1];
      ASSERT_NE(state.queuedIndices[seq], previous) << seq;
      auto stillThere = FrameBarcode::decodeYuyv(state.buffers[previous].data(), Publisher::yuyvStride);
      ASSERT_TRUE(stillThere) << seq;
      EXPECT_EQ(stillThere->seq, seq - 1);
    }
  }
  clock.advanceNanoseconds(Publisher::keepAliveAfterNs);
  publisher->keepAliveTick();
  ASSERT_EQ(state.queuedIndices.size(), 7u);
  EXPECT_NE(state.queuedIndices[6], state.queuedIndices[5]);
}

TEST_F(V4l2LoopbackPublisherTest, RepeatsTheLastFrameOnlyWhenNothingWasWrittenForTwoPeriods) {
  auto publisher = makePublisher();
  publisher->publish(barcodedFrame(41), 0);
  clock.advanceNanoseconds(FrameChannel::frameDurationNanoseconds);
  publisher->keepAliveTick();
  EXPECT_EQ(state.frames.size(), 1u);
  clock.advanceNanoseconds(FrameChannel::frameDurationNanoseconds);
  publisher->keepAliveTick();
  publisher->keepAliveTick(); // not again within the same instant
  ASSERT_EQ(state.frames.size(), 2u);
  EXPECT_EQ(FrameBarcode::decodeYuyv(state.frames[1].data(), Publisher::yuyvStride)->seq, 41);
}

// STATUS's readers are capture readers streaming. A driver that reports them
// (the reader-count event) is believed; one that does not reports none, and
// the detail says the number is unknown rather than claiming a reader.
TEST_F(V4l2LoopbackPublisherTest, ReadersAreThoseTheDriverReportsNeverAGuess) {
  {
    auto publisher = makePublisher();
    publisher->publish(barcodedFrame(1), 0);
    EXPECT_EQ(publisher->status().readers, 0u);
    EXPECT_NE(publisher->status().detail.find("does not report its readers"), std::string::npos);
  }
  state = FakeState{.clientUsageEvents = true};
  auto publisher = makePublisher();
  EXPECT_EQ(publisher->status().readers, 0u);
  EXPECT_EQ(publisher->status().detail, "/dev/video7");
  state.readerCounts = {1, 2};
  publisher->publish(barcodedFrame(2), 0);
  EXPECT_EQ(publisher->status().readers, 2u);
  state.readerCounts = {1};
  clock.advanceNanoseconds(FrameChannel::frameDurationNanoseconds);
  publisher->keepAliveTick(); // the count follows even while no frame is due
  EXPECT_EQ(publisher->status().readers, 1u);
}

// A module loaded without exclusive_caps=1 shows capture and output, and
// call applications skip the device: publishing goes on and STATUS says why.
TEST_F(V4l2LoopbackPublisherTest, ADeviceWithoutExclusiveCapsPublishesAndSaysCallsWillNotListIt) {
  struct Case {
    const char* what;
    const char* parameter; // nullptr: unreadable
    const char* busInfo;
    uint32_t caps;
    bool warned;
  };
  const uint32_t output = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
  const uint32_t both = output | V4L2_CAP_VIDEO_CAPTURE;
  const Case cases[] = {
      {"exclusive_caps=1", "Y,N,N,N,N,N,N,N", "platform:v4l2loopback-000", output, false},
      {"our device is the second, loaded without", "Y,N,N,N,N,N,N,N", "platform:v4l2loopback-001", both, true},
      {"exclusive_caps=0", "N,N,N,N,N,N,N,N", "platform:v4l2loopback-000", both, true},
      {"parameter unreadable, capture and output shown", nullptr, "platform:v4l2loopback-000", both, true},
      {"parameter unreadable, output only", nullptr, "platform:v4l2loopback-000", output, false},
  };
  const auto parameter = sys.root() / "module/v4l2loopback/parameters/exclusive_caps";
  for (const Case& c : cases) {
    std::filesystem::remove_all(sys.root() / "module");
    if (c.parameter) {
      std::filesystem::create_directories(parameter.parent_path());
      std::ofstream(parameter) << c.parameter << "\n";
    }
    state = FakeState{.busInfo = c.busInfo, .caps = c.caps};
    auto publisher = makePublisher();
    EXPECT_TRUE(publisher->enabled()) << c.what;
    EXPECT_EQ(publisher->status().reason, c.warned ? V4l2LoopbackProbe::noExclusiveCaps : "") << c.what;
    publisher->publish(barcodedFrame(1), 0);
    EXPECT_EQ(state.frames.size(), 1u) << c.what;
  }
}

TEST_F(V4l2LoopbackPublisherTest, UnusableDevicesAreOffWithTheReason) {
  struct Case {
    const char* what;
    std::string driver;
    uint32_t caps;
    int failRequest;
    const char* reason;
  };
  const Case cases[] = {
      {"a real camera", "uvcvideo", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, 0, "not a v4l2loopback device"},
      {"another writer attached", "v4l2 loopback", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, 0, "accepts no output"},
      {"format refused", "v4l2 loopback", V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING, static_cast<int>(VIDIOC_S_FMT),
       "VIDIOC_S_FMT failed"},
  };
  for (const Case& c : cases) {
    state = FakeState{.driver = c.driver, .caps = c.caps, .failRequest = c.failRequest};
    auto publisher = makePublisher();
    EXPECT_FALSE(publisher->enabled()) << c.what;
    EXPECT_NE(publisher->status().reason.find(c.reason), std::string::npos) << c.what << ": " << publisher->status().reason;
    EXPECT_EQ(provider.deviceSource().sourceStreamingCount(), 0u) << c.what;
  }
}

TEST_F(V4l2LoopbackPublisherTest, ADeviceErrorWhileStreamingDetachesInsteadOfStallingTheDaemon) {
  auto publisher = makePublisher();
  publisher->publish(barcodedFrame(1), 0);
  state.failRequest = static_cast<int>(VIDIOC_QBUF);
  publisher->publish(barcodedFrame(2), 0);
  EXPECT_FALSE(publisher->enabled());
  EXPECT_NE(publisher->status().reason.find("VIDIOC_QBUF failed"), std::string::npos);
  EXPECT_EQ(provider.deviceSource().sourceStreamingCount(), 0u);
  publisher->publish(barcodedFrame(3), 0); // ignored
  EXPECT_EQ(state.frames.size(), 1u);
}

TEST(V4l2LoopbackProbeTest, FindsTheDeviceByItsLabelOrSaysWhyNot) {
  test::TempRuntimeDir tmp;
  auto sys = tmp.root() / "sys";
  auto write = [](const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text << "\n";
  };
  auto find = [&] { return V4l2LoopbackProbe::find(sys, "/dev"); };
  EXPECT_NE(find().reason.find("no video4linux devices"), std::string::npos);
  write(sys / "class/video4linux/video0/name", "Integrated Camera");
  EXPECT_NE(find().reason.find("not loaded"), std::string::npos);
  std::filesystem::create_directories(sys / "module/v4l2loopback");
  EXPECT_NE(find().reason.find("no device is labelled Lanternfly"), std::string::npos);
  write(sys / "class/video4linux/video3/name", "LanternFly");
  auto found = find();
  ASSERT_TRUE(found.node) << found.reason;
  EXPECT_EQ(*found.node, "/dev/video3");
}

// BT.601 limited range, integer math: the reference the converter must match,
// on rows of whole frames and on rows with padding after them (a V4L2
// buffer's stride may be wider than its picture).
TEST(YuyvConversionTest, MatchesTheBt601ReferenceOnARandomFrame) {
  struct Layout {
    int w, h;
    size_t bgraPad, yuyvPad;
  };
  for (const Layout layout : {Layout{64, 8, 0, 0}, Layout{66, 5, 12, 6}}) {
    const int w = layout.w, h = layout.h;
    const size_t bgraStride = size_t(w) * 4 + layout.bgraPad, yuyvStride = size_t(w) * 2 + layout.yuyvPad;
    std::vector<uint8_t> bgra(bgraStride * h), yuyv(yuyvStride * h, 0xAB);
    uint32_t seed = 12345;
    for (auto& b : bgra) {
      seed = seed * 1103515245 + 12345;
      b = static_cast<uint8_t>(seed >> 16);
    }
    ASSERT_TRUE(convertBgraToYuyv(bgra.data(), bgraStride, yuyv.data(), yuyvStride, w, h));
    auto luma = [](const uint8_t* p) { return ((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16; };
    int worstChroma = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; x += 2) {
        const uint8_t* p0 = &bgra[y * bgraStride + x * 4];
        const uint8_t* p1 = p0 + 4;
        const uint8_t* out = &yuyv[y * yuyvStride + x * 2];
        ASSERT_EQ(out[0], luma(p0)) << x << "," << y << " width " << w;
        ASSERT_EQ(out[2], luma(p1)) << x << "," << y << " width " << w;
        int r = (p0[2] + p1[2] + 1) / 2, g = (p0[1] + p1[1] + 1) / 2, b = (p0[0] + p1[0] + 1) / 2;
        int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
        int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
        worstChroma = std::max({worstChroma, std::abs(out[1] - u), std::abs(out[3] - v)});
      }
      for (size_t pad = 0; pad < layout.yuyvPad; ++pad) {
        ASSERT_EQ(yuyv[y * yuyvStride + size_t(w) * 2 + pad], 0xAB) << "the padding after row " << y << " is kept";
      }
    }
    EXPECT_LE(worstChroma, 2) << "width " << w;
  }
}

} // namespace
} // namespace lanternfly

namespace lanternfly {
namespace {

// What the V4L2 and PipeWire formats say the YUYV is (BT.601 matrix,
// limited range) must be what the conversion writes: solid colours against
// their BT.601 limited-range values.
TEST(YuyvConversion, WritesBt601InLimitedRange) {
  struct Case {
    const char* colour;
    uint8_t b, g, r;
    int y, cb, cr;
  };
  const Case cases[] = {
      {"black", 0, 0, 0, 16, 128, 128},     {"white", 255, 255, 255, 235, 128, 128},
      {"yellow", 0, 255, 255, 210, 16, 146}, {"red", 0, 0, 255, 81, 90, 240},
      {"green", 0, 255, 0, 145, 54, 34},     {"blue", 255, 0, 0, 41, 240, 110},
  };
  for (const Case& c : cases) {
    const uint8_t bgra[8] = {c.b, c.g, c.r, 255, c.b, c.g, c.r, 255};
    uint8_t yuyv[4] = {};
    ASSERT_TRUE(convertBgraToYuyv(bgra, 8, yuyv, 4, 2, 1));
    EXPECT_NEAR(yuyv[0], c.y, 1) << c.colour;
    EXPECT_NEAR(yuyv[2], c.y, 1) << c.colour;
    EXPECT_NEAR(yuyv[1], c.cb, 1) << c.colour;
    EXPECT_NEAR(yuyv[3], c.cr, 1) << c.colour;
  }
}

} // namespace
} // namespace lanternfly
