// The device source without sockets: properties, the test pattern, streaming
// counts, the relay and its latency statistics.

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionProviderSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/CamdTestSupport.h"

namespace lanternfly {
namespace {

using test::FakeRepeatingTimer;
using test::RecordingPublisher;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace props = CameraProperties;

class DeviceSourceTest : public ::testing::Test {
protected:
  // The body runs after every member is constructed, so the publisher, though declared last,
  // already exists when it is registered.
  DeviceSourceTest() { device().sourceStream().addPublisher(publisher); }
  CameraExtensionDeviceSource& device() { return provider.deviceSource(); }
  std::vector<std::string> logSinceStart() const { return test::cameraLogLines(mark); }

  // Declared before the provider, so the mark is taken first and the provider's own "device
  // initialised" line counts as logged since the start.
  size_t mark = test::cameraLogMark();
  // Starts at 5 s, so that timestamps a few milliseconds in the past are still positive. It moves
  // only when a test advances it, which lets the tests compare times exactly.
  platform::FakeClock clock{5'000'000'000};
  FakeRepeatingTimer timer;
  CameraExtensionProviderSource provider{clock, timer};
  RecordingPublisher publisher;
};

TEST_F(DeviceSourceTest, PropertiesHoldOnlyWhatWasAskedFor) {
  EXPECT_EQ(provider.providerProperties({}), nlohmann::json::object());
  EXPECT_EQ(provider.providerProperties({props::manufacturer})["manufacturer"], "Quillmere Studio");
  // Comparing the whole object, not one key, also proves that nothing unasked for came along.
  EXPECT_EQ(device().deviceProperties({props::model}), (nlohmann::json{{"model", "Lanternfly Virtual Camera"}}));
  EXPECT_EQ(device().deviceProperties({props::transportType}), (nlohmann::json{{"transportType", 0x76697274}}));
  auto sink = device().sinkStream().streamProperties(CameraExtensionSinkStreamSource::availableProperties());
  EXPECT_EQ(sink["sinkBufferQueueSize"], 1);
  EXPECT_EQ(sink["sinkBuffersRequiredForStartup"], 1);
  EXPECT_EQ(sink["frameDuration"], (nlohmann::json{{"value", 1}, {"timescale", 30}}));
  EXPECT_FALSE(device().sourceStream().streamProperties({props::frameDuration}).contains("activeFormatIndex"));
}

TEST_F(DeviceSourceTest, IdentifiersAreNewAtEveryStartWhileNameAndModelStay) {
  FakeRepeatingTimer otherTimer;
  // A second provider in the same process stands in for the daemon's next start. It gets its own
  // timer, so the fixture's is not touched.
  CameraExtensionProviderSource other(clock, otherTimer);
  EXPECT_NE(other.deviceSource().deviceId(), device().deviceId());
  EXPECT_NE(other.deviceSource().sourceStream().streamId(), device().sourceStream().streamId());
  EXPECT_EQ(other.deviceSource().localizedName(), "Lanternfly");
  EXPECT_EQ(device().deviceId().size(), 36u);
}

TEST_F(DeviceSourceTest, ActiveFormatIndexIsStoredButAlwaysReportedAsZero) {
  auto& stream = device().sourceStream();
  stream.setStreamProperties({{"activeFormatIndex", 1}});
  stream.setStreamProperties({{"activeFormatIndex", -1}});
  EXPECT_EQ(stream.activeFormatIndex, -1);
  EXPECT_EQ(stream.streamProperties({props::activeFormatIndex})["activeFormatIndex"], 0);
  // ElementsAre matches the complete list: the 1 leaves a line, while the -1 that is stored after
  // it leaves none.
  EXPECT_THAT(logSinceStart(), ElementsAre("device initialised; source + sink streams registered",
                                           "invalid activeFormatIndex 1"));
}

TEST_F(DeviceSourceTest, StreamingCountsClientsAndRunsTheTimerWhileAnyStream) {
  auto& stream = device().sourceStream();
  stream.stopStream(); // nobody streaming: stays 0
  EXPECT_EQ(device().sourceStreamingCount(), 0u);
  stream.startStream();
  stream.startStream();
  EXPECT_EQ(timer.starts, 2); // every start restarts the timer
  // One thirtieth of a second in whole nanoseconds, with the fraction cut off.
  EXPECT_EQ(timer.period, 33'333'333);
  stream.stopStream();
  EXPECT_TRUE(timer.active());
  EXPECT_EQ(device().sourceStreamingCount(), 1u);
  stream.stopStream();
  EXPECT_FALSE(timer.active());
  auto lines = logSinceStart();
  // Skips the "device initialised" line. The first count line comes from the stop with nobody
  // streaming, which is logged too, with the count still 0.
  std::vector<std::string> counts(lines.begin() + 1, lines.end());
  EXPECT_THAT(counts, ElementsAre("source streaming stopped; count=0", "source streaming started; count=1",
                                  "source streaming started; count=2", "source streaming stopped; count=1",
                                  "source streaming stopped; count=0"));
}

TEST_F(DeviceSourceTest, BandMovesOneRowAFrameAndTurnsAtBothEdges) {
  device().sourceStream().startStream();
  for (int i = 0; i < 2141; ++i) {
    device().timerFired();
  }
  auto records = publisher.records();
  ASSERT_EQ(records.size(), 2141u);
  // Frame n (1-based) paints its band at these rows.
  struct Case { size_t frame; uint32_t row; };
  // Going down, frame n shows row n - 1, up to row 1070 at frame 1071. Coming back it shows row
  // 2141 - n, so frame 1072 is at 1069 and frame 2141 is at 0 again. Neither edge row is shown
  // twice in a row.
  for (Case c : {Case{1, 0}, Case{2, 1}, Case{1071, 1070}, Case{1072, 1069}, Case{2140, 1}, Case{2141, 0}}) {
    EXPECT_EQ(records[c.frame - 1].bandRow, c.row) << "frame " << c.frame;
  }
  EXPECT_EQ(records[0].ptsNs, clock.nowNanoseconds());
}

TEST_F(DeviceSourceTest, SinkingSuppressesThePatternAndRelaysFramesStampedWhenSent) {
  device().sourceStream().startStream();
  device().timerFired();
  auto& sink = device().sinkStream();
  sink.authorizedToStartStream(7);
  sink.startStream();
  device().timerFired(); // the timer keeps firing but draws nothing
  std::vector<uint8_t> pixels(WireProtocol::frameBytes, 0x42);
  clock.advanceNanoseconds(4'000'000);
  // The clock now reads 5.004 s and the frame carries 5.001 s, so the host time checked below can
  // only match if it is taken at the moment of sending, not copied from the frame.
  sink.handleConsumedSampleBuffer({.pixels = pixels.data(), .ptsNs = clock.nowNanoseconds() - 3'000'000, .seq = 9});
  sink.stopStream();
  sink.handleConsumedSampleBuffer({.pixels = pixels.data(), .seq = 10}); // late: ignored
  device().timerFired();
  auto records = publisher.records();
  // Three timer ticks and two frames went in. The tick while sinking and the frame after the stop
  // leave no record, so what remains is pattern, relayed frame, pattern.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].seq, 9u);
  EXPECT_EQ(records[1].firstByte, 0x42);
  EXPECT_EQ(records[1].hostTimeNs, clock.nowNanoseconds());
  // Had the suppressed tick moved the band, this would be row 2.
  EXPECT_EQ(records[2].bandRow, 1u); // the band continues where it was
  EXPECT_FALSE(device().sinking());
}

// 8 MB that a daemon relaying the application's frames does not need.
TEST_F(DeviceSourceTest, ThePatternFrameHoldsMemoryOnlyWhileThePatternShows) {
  EXPECT_EQ(device().patternBufferBytes(), 0u);
  device().sourceStream().startStream();
  device().timerFired();
  EXPECT_EQ(device().patternBufferBytes(), WireProtocol::frameBytes);
  auto& sink = device().sinkStream();
  sink.authorizedToStartStream(7);
  sink.startStream();
  // The buffer goes as soon as the sink starts, without waiting for another timer tick.
  EXPECT_EQ(device().patternBufferBytes(), 0u);
  sink.stopStream();
  device().timerFired();
  EXPECT_EQ(device().patternBufferBytes(), WireProtocol::frameBytes);
  // Only the two pattern frames were published, as no application frame was sent in between.
  EXPECT_EQ(publisher.records().size(), 2u);
  device().sourceStream().stopStream();
  // The last source client leaving frees the buffer too, even though the sink is idle and the
  // pattern was showing.
  EXPECT_EQ(device().patternBufferBytes(), 0u);
}

TEST_F(DeviceSourceTest, FramesWithoutStreamingClientsAreDropped) {
  auto& sink = device().sinkStream();
  sink.authorizedToStartStream(1);
  sink.startStream();
  std::vector<uint8_t> pixels(WireProtocol::frameBytes);
  sink.handleConsumedSampleBuffer({.pixels = pixels.data(), .ptsNs = clock.nowNanoseconds()});
  // With no source client the frame is neither published nor kept for later: after the start below
  // just one record and one latency sample exist, both from the second frame.
  EXPECT_TRUE(publisher.records().empty());
  device().sourceStream().startStream();
  sink.handleConsumedSampleBuffer({.pixels = pixels.data(), .ptsNs = clock.nowNanoseconds()});
  EXPECT_EQ(publisher.records().size(), 1u);
  EXPECT_EQ(device().latency().sampleCount(), 1);
}

TEST_F(DeviceSourceTest, LatencyIsLoggedInFiveWindowsOfSixtyAndThenNever) {
  device().sourceStream().startStream();
  auto& sink = device().sinkStream();
  sink.authorizedToStartStream(1);
  sink.startStream();
  std::vector<uint8_t> pixels(WireProtocol::frameBytes);
  // The clock stands still in this test, so a frame's latency is exactly the current time minus
  // the pts given here.
  auto relay = [&](int64_t pts) { sink.handleConsumedSampleBuffer({.pixels = pixels.data(), .ptsNs = pts}); };
  relay(WireProtocol::invalidTimestamp);           // forwarded, not counted
  relay(-2'000'000);                               // no host-clock time: not counted either
  relay(clock.nowNanoseconds() + 50'000'000);      // from the future: 0 ms
  // These 59 frames and the one from the future fill the first window of 60. The latencies add up
  // to 0.1 ms * (1 + ... + 59) = 177 ms, and 177 / 60 gives the average of 2.95 ms.
  for (int i = 1; i < 60; ++i) {
    relay(clock.nowNanoseconds() - i * 100'000);   // 0.1 .. 5.9 ms
  }
  // The first 240 of these fill windows two to five. The other 160 would be enough for two more
  // windows, so they show that logging has ended.
  for (int i = 0; i < 400; ++i) {
    relay(clock.nowNanoseconds() - 2'000'000);
  }
  std::vector<std::string> latency;
  for (auto& line : logSinceStart()) {
    if (line.starts_with("sink→source latency")) {
      latency.push_back(line);
    }
  }
  ASSERT_EQ(latency.size(), 5u);
  EXPECT_EQ(latency[0], "sink→source latency over 60 frames: min=0.00ms avg=2.95ms max=5.90ms");
  EXPECT_EQ(latency[1], "sink→source latency over 60 frames: min=2.00ms avg=2.00ms max=2.00ms");
  // 3 + 59 + 400 frames: the two without a usable timestamp were relayed as well, though they are
  // missing from the statistics.
  EXPECT_EQ(device().framesRelayed(), 462u);
}

} // namespace
} // namespace lanternfly
