#include "shared/Tracking/TrackingTelemetry.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"

using namespace lanternfly;

namespace {

constexpr int64_t telemetryStart = 7'000'000'000;

class TelemetryTest : public testing::Test {
protected:
  void at(double seconds) {
    clock.setNanoseconds(telemetryStart + static_cast<int64_t>(seconds * 1e9 + 0.5));
  }
  platform::FakeClock clock{telemetryStart};
  TrackingTelemetry telemetry{clock};
};

TEST_F(TelemetryTest, EmptyUntilTheFirstSamples) {
  EXPECT_EQ(telemetry.readout(), TrackingTelemetry::Readout{});
}

TEST_F(TelemetryTest, AveragesTakeTheFirstSampleAsIsThenBlend) {
  telemetry.recordDetection(40'000'000);
  EXPECT_EQ(telemetry.readout().detectionMs, 40.0);
  telemetry.recordDetection(20'000'000);
  EXPECT_DOUBLE_EQ(*telemetry.readout().detectionMs, 36.0);
  telemetry.recordLandmarkConfidence(1.5f); // not clamped
  telemetry.recordLandmarkConfidence(0.5f);
  EXPECT_DOUBLE_EQ(*telemetry.readout().landmarkConfidence, 0.2 * 0.5 + 0.8 * 1.5);
}

TEST_F(TelemetryTest, PoseIntervalsNeedAStrictlyLaterArrival) {
  struct Step {
    uint64_t arrival;
    std::optional<double> expectedMs;
  } steps[] = {
      {0, std::nullopt},                 // ignored entirely
      {1'000'000'000, std::nullopt},     // first delivery: no interval yet
      {1'000'000'000, std::nullopt},     // same arrival: no sample
      {900'000'000, std::nullopt},       // earlier: no sample, becomes the reference
      {0, std::nullopt},                 // ignored: the reference stays 0.9 s
      {933'000'000, 33.0},
      {973'000'000, 0.2 * 40.0 + 0.8 * 33.0},
  };
  for (const Step& s : steps) {
    telemetry.recordPoseDelivery(s.arrival);
    auto got = telemetry.readout().poseIntervalMs;
    ASSERT_EQ(got.has_value(), s.expectedMs.has_value()) << s.arrival;
    if (got) {
      EXPECT_NEAR(*got, *s.expectedMs, 1e-9) << s.arrival;
    }
  }
}

TEST_F(TelemetryTest, DropRateIsCountedOverWindowsOfAtLeastTwoSeconds) {
  at(0);
  telemetry.recordDrop(); // opens the window and counts
  at(0.5);
  telemetry.recordDrop();
  at(0.9);
  telemetry.recordDrop();
  at(2.5);
  EXPECT_DOUBLE_EQ(telemetry.readout().dropsPerSecond, 3 / 2.5);
  at(4.5);
  EXPECT_DOUBLE_EQ(telemetry.readout().dropsPerSecond, 0.0);

  // A drop 1.999 s into a window stays in it; at 2.000 s it closes the
  // window and is the first drop of the next.
  telemetry.reset();
  at(10);
  telemetry.recordDrop();
  at(11.999);
  telemetry.recordDrop();
  at(12);
  telemetry.recordDrop();
  EXPECT_DOUBLE_EQ(telemetry.readout().dropsPerSecond, 1.0);
  at(14);
  EXPECT_DOUBLE_EQ(telemetry.readout().dropsPerSecond, 0.5);
}

TEST_F(TelemetryTest, AReadingOlderThanTheWindowStartNeverWrapsAround) {
  at(5);
  telemetry.recordDrop();
  // A caller that read the clock before another opened the window holds an
  // older reading; it must count as no time passed.
  at(4.9);
  telemetry.recordDrop();
  EXPECT_EQ(telemetry.readout().dropsPerSecond, 0.0);
  at(7.0);
  EXPECT_DOUBLE_EQ(telemetry.readout().dropsPerSecond, 1.0);
}

TEST_F(TelemetryTest, ResetLooksLikeNew) {
  telemetry.recordDetection(5'000'000);
  telemetry.recordPoseDelivery(1'000);
  telemetry.recordLandmarkConfidence(0.7f);
  telemetry.recordDrop();
  at(3);
  telemetry.readout();
  telemetry.reset();
  EXPECT_EQ(telemetry.readout(), TrackingTelemetry::Readout{});
  telemetry.recordPoseDelivery(2'000);
  EXPECT_FALSE(telemetry.readout().poseIntervalMs); // the old reference is gone
}

TEST(TrackingTelemetryThreads, ConcurrentRecordersAndReaderKeepEveryDrop) {
  platform::FakeClock clock{telemetryStart};
  TrackingTelemetry telemetry{clock};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        telemetry.recordDrop();
        telemetry.recordDetection(1'000'000);
        telemetry.readout();
      }
    });
  }
  for (auto& t : threads) t.join();
  clock.advanceSeconds(4);
  EXPECT_DOUBLE_EQ(telemetry.readout().dropsPerSecond, 4000 / 4.0);
  EXPECT_DOUBLE_EQ(*telemetry.readout().detectionMs, 1.0);
}

} // namespace
