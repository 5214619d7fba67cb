/*
 * Checks which camera is picked and how cameras are listed, how a device maps to its info, and how
 * a capture format and frame duration are chosen. The tests are table driven: helpers build fake
 * devices whose unique ID follows from their name, and a loop passes the rows to the function
 * under test. Where the result cannot show why a camera was passed over, the lines logged through
 * testLog() are counted afterwards. No feed is started here.
 */
#include "shared/Camera/CameraChoice.h"

#include <gtest/gtest.h>

#include "shared/Camera/CameraFormatChoice.h"
#include "shared/Camera/tests/FakeCameraBackend.h"
#include "shared/Camera/tests/FeedLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameChannel.h"

using namespace lanternfly;
using namespace lanternfly::platform;
using lanternfly::testing::FakeCameraBackend;

namespace {

const Logger& testLog() { return Log::get("studio.quillmere.Lanternfly", "CameraChoiceTests"); }

// Counts under the same category that testLog() writes to; the two names must stay equal or the
// counts find nothing.
size_t countLogged(std::string_view text) { return lanternfly::testing::countFeedLog(text, "CameraChoiceTests"); }

// The unique ID is a prefix plus the name, "b-Laptop" for example, so a table row can pin a camera
// without holding the device. The helpers below use "e-" and "c-" in the same way.
CameraDevice builtIn(std::string name) {
  return FakeCameraBackend::camera("b-" + name, name, CameraDeviceType::builtInWideAngleCamera, CameraTransport::builtIn);
}
CameraDevice external(std::string name, int32_t transport = CameraTransport::usb) {
  return FakeCameraBackend::camera("e-" + name, name, CameraDeviceType::external, transport);
}
CameraDevice continuity(std::string name) {
  return FakeCameraBackend::camera("c-" + name, name, CameraDeviceType::continuityCamera, CameraTransport::continuity);
}
// An external virtual device carrying the maker and model of FrameChannel. Passing another maker
// keeps the name, model and transport, which shows that the name alone does not get a camera
// refused.
CameraDevice ownCamera(std::string manufacturer = std::string(FrameChannel::deviceManufacturer)) {
  CameraDevice d = external("Lanternfly", CameraTransport::virtualDevice);
  d.manufacturer = std::move(manufacturer);
  d.modelID = FrameChannel::deviceModel;
  return d;
}

std::vector<std::string> names(const std::vector<CameraDeviceInfo>& infos) {
  std::vector<std::string> out;
  for (const auto& i : infos) out.push_back(i.name);
  return out;
}

} // namespace

TEST(CameraChoice, AutomaticPickAndListingFollowTypePriority) {
  // `pinned` holds a unique ID while `picked` holds a name, so "e-Webcam" in one column goes with
  // "Webcam" in the other.
  struct Case {
    const char* name;
    std::vector<CameraDevice> devices;
    std::optional<std::string> pinned;
    std::optional<std::string> picked; // by name
  } cases[] = {
      {"built-in first", {continuity("Phone"), external("Webcam"), builtIn("Laptop")}, std::nullopt, "Laptop"},
      {"external before continuity", {continuity("Phone"), external("Webcam")}, std::nullopt, "Webcam"},
      {"virtual external passed over", {external("Loopback", CameraTransport::virtualDevice), continuity("Phone")},
       std::nullopt, "Phone"},
      {"virtual external as last resort", {external("Loopback", CameraTransport::virtualDevice)}, std::nullopt, "Loopback"},
      {"virtual external behind the pick is named too",
       {external("Webcam"), external("Loop Cam", CameraTransport::virtualDevice)}, std::nullopt, "Webcam"},
      {"own camera never", {ownCamera()}, std::nullopt, std::nullopt},
      {"a look-alike from another maker is a camera", {ownCamera("Someone Else")}, std::nullopt, "Lanternfly"},
      {"pinned present", {builtIn("Laptop"), external("Webcam")}, "e-Webcam", "Webcam"},
      {"pinned absent", {builtIn("Laptop")}, "e-Gone", "Laptop"},
      {"empty pin is automatic", {builtIn("Laptop"), external("Webcam")}, "", "Laptop"},
      {"pinned own camera is still refused", {ownCamera(), external("Webcam")}, "e-Lanternfly", "Webcam"},
      {"nothing", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto picked = CameraChoice::pickDevice(c.devices, c.pinned, testLog());
    // Both sides become an optional name, so a row that expects no camera is compared in the same
    // way as the others.
    EXPECT_EQ(picked ? std::optional(picked->localizedName) : std::nullopt, c.picked) << c.name;
  }
  // Two rows hold our own camera under its real maker: alone, and pinned beside a webcam. The
  // look-alike row must be picked and adds nothing here.
  EXPECT_GE(countLogged("skipping Lanternfly virtual camera as input (would self-loop)"), 2u);
  // One row passes Loopback over for the phone and one falls back to it in the end; both log the
  // skip.
  EXPECT_GE(countLogged("skipping virtual external camera Loopback (transportType=virt)"), 2u);
  // The webcam ahead of it already settles the pick, so this line shows that the remaining cameras
  // are still gone through and named.
  EXPECT_EQ(countLogged("skipping virtual external camera Loop Cam (transportType=virt)"), 1u);
  EXPECT_EQ(countLogged("pinned camera UID e-Gone not currently available; falling back to auto-pick"), 1u);
  EXPECT_EQ(countLogged("picked pinned input Webcam"), 1u);

  // Handed over in mixed order to show both sorting steps: by type first (built-in, external,
  // continuity), then by name within a type, which puts Alpha Cam before zeta cam.
  auto listed = CameraChoice::listing(
      {continuity("Phone"), external("zeta cam"), ownCamera(), external("Alpha Cam"), builtIn("Laptop")}, testLog());
  EXPECT_EQ(names(listed), (std::vector<std::string>{"Laptop", "Alpha Cam", "zeta cam", "Phone"}));
  EXPECT_EQ(countLogged("found device name=Lanternfly uid=e-Lanternfly type=external transport=0x76697274"), 1u)
      << "our own camera is logged as found, then left out";
  EXPECT_TRUE(CameraChoice::listing({}, testLog()).empty());
  EXPECT_EQ(countLogged("V4L2 discovery returned no devices for [.continuityCamera, .external, .builtInWideAngleCamera]"),
            1u);
}

// The transport code decides when it names a known kind, even against the device type: usb on a
// built-in type stays usb. The type is the fallback: pci on a continuity camera gives continuity,
// an unknown code on a built-in one gives builtIn, and pci on an external one gives other.
TEST(CameraChoice, DeviceInfoKindsAndTransports) {
  using T = CameraDeviceInfo::Transport;
  struct Case {
    int32_t code;
    CameraDeviceType type;
    T expected;
  } cases[] = {
      {CameraTransport::builtIn, CameraDeviceType::external, T::builtIn},
      {CameraTransport::usb, CameraDeviceType::builtInWideAngleCamera, T::usb},
      {CameraTransport::virtualDevice, CameraDeviceType::external, T::virtual_},
      {CameraTransport::continuity, CameraDeviceType::external, T::continuity},
      {CameraTransport::pci, CameraDeviceType::external, T::other},
      {CameraTransport::pci, CameraDeviceType::continuityCamera, T::continuity},
      {CameraTransport::unknown, CameraDeviceType::builtInWideAngleCamera, T::builtIn},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CameraDeviceInfo::transportFor(c.code, c.type), c.expected) << describe(c.expected);
  }
  CameraDeviceInfo info(external("Loopback", CameraTransport::virtualDevice));
  EXPECT_TRUE(info.isVirtual());
  EXPECT_FALSE(info.isContinuity());
  EXPECT_EQ(describe(info.kind), "external");
  EXPECT_EQ(describe(info.transport), "virtual");
  // The name is part of equality and hash, so a renamed camera makes a list differ from the old
  // one. CameraSelectionStore relies on this: it compares the lists before it notifies observers.
  CameraDeviceInfo renamed = info;
  renamed.name = "Loopback 2";
  EXPECT_NE(info, renamed);
  EXPECT_NE(std::hash<CameraDeviceInfo>()(info), std::hash<CameraDeviceInfo>()(renamed));
}

TEST(CameraFormatChoice, PrefersTheLargestCappedFormatWith30Fps) {
  // Without ranges a format gets no 30 fps bonus, so rows that leave them out are decided by size
  // alone.
  auto f = [](int w, int h, std::vector<FrameRateRange> r = {}) { return CameraFormat{pixelFormatYUYV, w, h, r}; };
  struct Case {
    const char* name;
    std::vector<CameraFormat> formats;
    std::optional<CameraFormat> expected;
  } cases[] = {
      {"capped wins over larger", {f(1280, 720), f(3840, 2160)}, f(1280, 720)},
      {"only larger than the cap", {f(3840, 2160)}, f(3840, 2160)},
      {"30 fps breaks the tie", {f(1920, 1080, {{60, 60}}), f(1920, 1080, {{1, 30}})}, f(1920, 1080, {{1, 30}})},
      {"earliest of equals", {f(1920, 1080, {{1, 30}}), f(1920, 1080, {{15, 30}})}, f(1920, 1080, {{1, 30}})},
      {"none", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The cap is 1920x1080. In the first row 3840x2160 exceeds it and 1280x720 wins with the
    // smaller area; in the second nothing fits, so the whole list is considered again.
    EXPECT_EQ(CameraFormatChoice::preferredFormat(c.formats, 1920, 1080), c.expected) << c.name;
  }
}

TEST(CameraFormatChoice, FrameDurationFromRanges) {
  struct Case {
    std::vector<FrameRateRange> ranges;
    std::optional<FrameDuration> expected;
  } cases[] = {
      {{{1, 30}}, FrameDuration{1, 30}},    {{{15, 25}}, FrameDuration{1, 25}},   {{{50, 90}}, FrameDuration{1, 60}},
      {{{1, 29.97}}, FrameDuration{1, 30}}, {{{1, 24.5}}, FrameDuration{1, 25}},  {{{5, 5}, {1, 30}}, FrameDuration{1, 30}},
      {{{5, 10}, {12, 12}, {8, 12}}, FrameDuration{1, 12}}, {{}, std::nullopt},
  };
  // A range that ends at 29.97 does not hold 30 and gets there by rounding, while 24.5 rounds up
  // to 25. In the row with 5-5 and 1-30 the second range must be found although the first does not
  // fit.
  for (const Case& c : cases) {
    auto got = CameraFormatChoice::frameDuration({pixelFormatYUYV, 64, 64, c.ranges});
    // The label is the last range's highest rate; the test for an empty list is needed because
    // back() on an empty vector is undefined.
    EXPECT_EQ(got, c.expected) << (c.ranges.empty() ? 0 : c.ranges.back().maxFrameRate);
  }
}
