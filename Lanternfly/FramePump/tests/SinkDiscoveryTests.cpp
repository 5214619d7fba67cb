// Which device and stream the pump binds, and the inventory log.

#include <gtest/gtest.h>

#include "Lanternfly/FramePump/DaemonVirtualCameraSystem.h"
#include "Lanternfly/FramePump/SinkDiscovery.h"
#include "Lanternfly/FramePump/tests/PumpTestSupport.h"

namespace lanternfly::test {
namespace {

using Device = VirtualCameraSystem::Device;
constexpr uint32_t in = 1;
constexpr uint32_t out = VirtualCameraSystem::directionSink;
constexpr uint32_t unknown = VirtualCameraSystem::unknownDirection;

// The category matches PumpLog's default, so a PumpLog made without arguments sees what find logs
// here.
const platform::Logger& pumpLog() { return platform::Log::get("studio.quillmere.Lanternfly", "FramePump"); }

// Each row gives a device's id, name, unique id, model and streams as id and direction. A device
// matches when its whole name or model agrees, ignoring case; the unique id does not count. Within
// the chosen device the first sink stream wins, so 81 in, 82 out, 83 out gives 82. With no sink
// the second stream is taken, so 71 in, 72 in gives 72, and a lone input gives nothing.
TEST(SinkDiscovery, ChoosesTheLastMatchingDeviceAndItsSinkStream) {
  struct Case {
    const char* what;
    std::vector<Device> devices;
    std::optional<SinkDiscovery::Choice> expected;
  };
  const Case cases[] = {
      {"no devices", {}, std::nullopt},
      {"exact name", {{3, "Lanternfly", "u", "m", {{31, in}, {32, out}}}}, SinkDiscovery::Choice{3, 32}},
      {"name in another case", {{3, "LANTERNFLY", "u", "m", {{31, out}}}}, SinkDiscovery::Choice{3, 31}},
      {"model only, mixed case", {{4, "Cam", "u", "lanternfly virtual CAMERA", {{41, out}}}}, SinkDiscovery::Choice{4, 41}},
      {"the word inside another name", {{5, "Lanternfly Cam", "u", "USB", {{51, out}}}}, std::nullopt},
      {"the word in the unique id only", {{5, "Cam", "lanternfly-1", "USB", {{51, out}}}}, std::nullopt},
      {"unreadable name and model", {{6, std::nullopt, std::nullopt, std::nullopt, {{61, out}}}}, std::nullopt},
      {"two matches: the later wins",
       {{1, "lanternfly", "a", "m", {{11, out}}}, {2, "Webcam", "b", "m", {{21, out}}}, {3, "Lanternfly", "c", "m", {{31, out}}}},
       SinkDiscovery::Choice{3, 31}},
      {"all inputs, two streams: the second", {{7, "Lanternfly", "u", "m", {{71, in}, {72, in}}}}, SinkDiscovery::Choice{7, 72}},
      {"directions unreadable: the second", {{7, "Lanternfly", "u", "m", {{71, unknown}, {72, unknown}}}}, SinkDiscovery::Choice{7, 72}},
      {"all inputs, one stream", {{7, "Lanternfly", "u", "m", {{71, in}}}}, std::nullopt},
      {"no streams", {{7, "Lanternfly", "u", "m", {}}}, std::nullopt},
      {"the sink is the first output", {{8, "Lanternfly", "u", "m", {{81, in}, {82, out}, {83, out}}}}, SinkDiscovery::Choice{8, 82}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SinkDiscovery::find(c.devices, false, pumpLog()), c.expected);
  }
}

TEST(SinkDiscovery, TheInventoryNamesEveryDeviceAndTheFallbackIsLogged) {
  PumpLog log;
  // Device 9 lacks a name and streams, to show how gaps are printed; device 7 matches but has two
  // inputs, which forces the fallback. That makes three lines: one per device and one for the
  // fallback.
  std::vector<Device> devices{{9, std::nullopt, "u9", "m", {}}, {7, "Lanternfly", "u7", "M", {{71, in}, {72, in}}}};
  SinkDiscovery::find(devices, true, pumpLog());
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "virtual camera device: id=9 name=<nil> uid=u9 model=m streams=[]");
  EXPECT_EQ(lines[1], "virtual camera device: id=7 name=Lanternfly uid=u7 model=M streams=[sid=71 dir=1, sid=72 dir=1]");
  EXPECT_EQ(lines[2], "direction probe inconclusive; falling back to streams[1]");
}

// Ticks come every 250 ms, the first at start. Seven more reach 1.75 s, which makes eight
// enumerations but still one inventory; the next tick, at 2 s, logs the second.
TEST_F(PumpTest, TheInventoryIsLoggedAtMostEveryTwoSeconds) {
  camera->deviceList = {{4, "Webcam", "u", "m", {{41, out}}}};
  PumpLog log;
  start();
  // Reads the log anew at each call, so the same check can be repeated as time moves on.
  auto notVisible = [&] { return log.starting("Lanternfly not yet visible in lanternfly-camd (1 devices enumerated)").size(); };
  EXPECT_EQ(notVisible(), 1u);
  advance(1'750'000'000); // seven more ticks
  EXPECT_EQ(camera->enumerations, 8);
  EXPECT_EQ(notVisible(), 1u);
  advance(250'000'000); // 2 s after the first
  EXPECT_EQ(notVisible(), 2u);
  // Two inventories of one device each.
  EXPECT_EQ(log.starting("virtual camera device: ").size(), 2u);
  // With the list empty, the next inventory is due at 4 s and reports 0 devices; the ticks before
  // it log nothing.
  camera->deviceList.clear();
  advance(2'000'000'000);
  EXPECT_EQ(log.starting("Lanternfly not yet visible in lanternfly-camd (0 devices enumerated)").size(), 1u);
}

TEST(DaemonVirtualCameraSystem, ReadsTheDeviceAndItsStreamsFromADescribeAnswer) {
  const char* json = R"({"device":{"name":"Lanternfly","uid":"abc","properties":{"model":"Lanternfly Virtual Camera"}},
    "streams":[{"id":"s1","direction":1},{"id":"s2","direction":0},{"id":"s3"},{"name":"no id"}]})";
  std::map<std::string, uint32_t> ids;
  // A new key gets the map's size plus 2, so the first gets 2 and the second 3, while a known key
  // keeps its number. The checks look ids up by key and so do not depend on the order in which the
  // parser asks for them.
  auto idFor = [&](const std::string& key) { return ids.try_emplace(key, static_cast<uint32_t>(ids.size() + 2)).first->second; };
  auto devices = DaemonVirtualCameraSystem::parseDescribe(json, idFor);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "Lanternfly");
  EXPECT_EQ(devices[0].uniqueID, "abc");
  EXPECT_EQ(devices[0].modelID, "Lanternfly Virtual Camera");
  // Four entries go in and three come out: the one without an id is dropped, while s3, which only
  // lacks a direction, is kept with an unknown one.
  ASSERT_EQ(devices[0].streams.size(), 3u);
  // A stream's key joins the device's uid and the stream's own id, so equal stream ids on two
  // devices stay apart.
  EXPECT_EQ(devices[0].streams[0].id, ids.at("abc/s1"));
  EXPECT_EQ(devices[0].streams[1].direction, 0u);
  EXPECT_EQ(devices[0].streams[2].direction, VirtualCameraSystem::unknownDirection);
  EXPECT_EQ(devices[0].id, ids.at("abc"));

  // An answer of the wrong shape, or one that is not JSON at all, yields an empty list rather than
  // an exception or a half-filled device.
  for (const char* bad : {"", "[]", "{\"device\":3}", "not json"}) {
    EXPECT_TRUE(DaemonVirtualCameraSystem::parseDescribe(bad, idFor).empty()) << bad;
  }
}

} // namespace
} // namespace lanternfly::test
