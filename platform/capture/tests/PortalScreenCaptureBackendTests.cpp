// Sharing through the desktop portal for real, inside the private Wayland
// session of tests/wayland/session (make test-wayland; elsewhere these tests
// skip). xdg-desktop-portal runs for real; behind it either the stand-in
// backend (lanternfly-fake-screencast-portal), which shares a known picture
// at once, or the wlroots backend sharing the headless sway output, which
// shows the same picture.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/PortalScreenCaptureBackend.h"
#include "platform/capture/tests/CaptureTestSupport.h"

extern char** environ;

namespace lanternfly::platform {
namespace {

using namespace std::chrono_literals;
using testing::FrameSink;
using testing::alphaAt;
using testing::rgbAt;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The picture's quarters: any flip or turn moves a colour to another corner.
constexpr uint32_t kTopLeft = 0xE01020, kTopRight = 0x20C040, kBottomLeft = 0x3050F0, kBottomRight = 0xF0F0F0;

std::filesystem::path tierDir() {
  const char* dir = std::getenv("LF_WAYLAND_TIER_DIR");
  return dir != nullptr ? dir : "";
}

// The stand-in backend's pid, or 0 when the wlroots backend serves.
pid_t fakePortal() {
  std::ifstream in(tierDir() / "fake-portal.pid");
  pid_t pid = 0;
  in >> pid;
  return pid;
}

std::string fakePortalRequests() {
  std::ifstream in(tierDir() / "fake-portal.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// `turned`: the picture half a turn round, as the stand-in shows it after SIGUSR2.
uint32_t quarterColour(int x, int y, bool turned = false) {
  const bool right = (x >= kWidth / 2) != turned;
  const bool bottom = (y >= kHeight / 2) != turned;
  return bottom ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft);
}

void writePicture(const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << kWidth << ' ' << kHeight << "\n255\n";
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t c = quarterColour(x, y);
      const char rgb[3] = {static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c)};
      out.write(rgb, 3);
    }
  }
}

// A program run for the length of a test.
class Program {
public:
  explicit Program(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) {
      args.push_back(a.data());
    }
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
      pid_ = -1;
    }
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

private:
  pid_t pid_ = -1;
};

// Why the portal's wlroots backend could not share the output, when its log
// says it is the compositor's doing (sway drawing in software offers
// screencopy no pixel format on some machines); empty otherwise.
std::string compositorCannotShare() {
  std::ifstream log(tierDir() / "log" / "portal-wlr.log");
  std::string line;
  while (std::getline(log, line)) {
    if (line.find("unable to receive a valid format from wlr_screencopy") != std::string::npos) {
      return "the headless compositor offers screen copies in no pixel format the portal can use here "
             "(sway draws in software without a GPU render node); the portal's stream cannot be checked";
    }
  }
  return {};
}

bool showsThePicture(const Image& frame, bool turned = false) {
  if (frame.width != kWidth || frame.height != kHeight) {
    return false;
  }
  for (const auto& [x, y] : {std::pair{40, 40}, {kWidth - 40, 40}, {40, kHeight - 40}, {kWidth - 40, kHeight - 40},
                             {kWidth / 2 - 2, kHeight / 2 - 2}, {kWidth / 2 + 2, kHeight / 2 + 2}}) {
    if (rgbAt(frame, x, y) != quarterColour(x, y, turned) || alphaAt(frame, x, y) != 255) {
      return false;
    }
  }
  return true;
}

struct Started {
  std::unique_ptr<CaptureStream> stream;
  std::string failure;
};

Started start(PortalScreenCaptureBackend& backend, const CaptureFilter& filter, const CaptureConfiguration& config,
              FrameSink& sink) {
  auto stream = backend.startStream(filter, config, [&](ImageRef f) { sink.add(std::move(f)); },
                                    [&](const CaptureError& e) { sink.stopped(e); });
  if (!stream.ok()) {
    return {nullptr, stream.error().message};
  }
  return {std::move(stream.value()), {}};
}

// Frames until one shows the picture (bounded); the newest frame otherwise.
ImageRef waitForPicture(FrameSink& sink, bool turned = false) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ImageRef frame = sink.last(); frame && showsThePicture(*frame, turned)) {
      return frame;
    }
    sink.waitForCount(sink.count() + 1, 500ms);
  }
  return sink.last();
}

const CaptureFilter kChoice = CaptureFilter::window(PortalScreenCaptureBackend::shareChoiceID);

// Behind the portal: the stand-in backend.
class PortalCapture : public ::testing::Test {
protected:
  void SetUp() override {
    if (tierDir().empty() || fakePortal() == 0) {
      GTEST_SKIP() << "needs the private Wayland session of make test-wayland with the stand-in portal backend";
    }
  }
};

TEST_F(PortalCapture, OffersOneChoiceStreamsThePictureUprightAndFollowsItsChanges) {
  PortalScreenCaptureBackend backend(tierDir() / "restore-token");
  ASSERT_FALSE(backend.unavailableReason()) << backend.unavailableReason()->message;
  auto content = backend.shareableContent();
  ASSERT_TRUE(content.ok()) << content.error().message;
  ASSERT_EQ(content.value().windows.size(), 1u);
  const CaptureWindow& choice = content.value().windows[0];
  EXPECT_EQ(choice.windowID, PortalScreenCaptureBackend::shareChoiceID);
  EXPECT_EQ(choice.title, PortalScreenCaptureBackend::shareChoiceTitle);
  // Offered by the picker like any application's window.
  EXPECT_TRUE(choice.owningApplication);
  EXPECT_EQ(choice.windowLayer, 0);
  EXPECT_GE(choice.frame.width, 80);
  EXPECT_TRUE(content.value().displays.empty());
  // No picture before the presenter chose (and no dialog for a thumbnail).
  EXPECT_EQ(backend.screenshot(kChoice, {}).error().kind, CaptureError::Kind::NotFound);
  EXPECT_EQ(backend.startStream(CaptureFilter::window(42), {}, {}, {}).error().kind, CaptureError::Kind::NotFound);

  FrameSink sink(true);
  Started s = start(backend, kChoice, {}, sink);
  ASSERT_TRUE(s.stream) << s.failure;
  ImageRef frame = waitForPicture(sink);
  ASSERT_TRUE(frame) << "no frame arrived";
  EXPECT_TRUE(showsThePicture(*frame)) << frame->width << "x" << frame->height << ", top left " << std::hex
                                       << rgbAt(*frame, 40, 40);

  // The source keeps sending the same picture: nothing more is handed over.
  const size_t settled = sink.count();
  EXPECT_FALSE(sink.waitForCount(settled + 1, 1s)) << "frames kept coming while nothing changed";
  // A change on screen comes through.
  ASSERT_EQ(::kill(fakePortal(), SIGUSR2), 0);
  EXPECT_TRUE(showsThePicture(*waitForPicture(sink, true), true));
  ::kill(fakePortal(), SIGUSR2);
  s.stream->stop();
  EXPECT_FALSE(sink.stopError()) << "a stop asked for is not an end";
}

TEST_F(PortalCapture, FitsThePictureIntoTheConfiguredSize) {
  PortalScreenCaptureBackend backend;
  FrameSink sink(true);
  Started s = start(backend, CaptureFilter::display(0, {}), CaptureConfiguration{640, 480, 1.0 / 30.0}, sink);
  ASSERT_TRUE(s.stream) << s.failure;
  ASSERT_TRUE(sink.waitForCount(1, 20s));
  ImageRef frame = sink.last();
  ASSERT_EQ(frame->width, 640);
  ASSERT_EQ(frame->height, 480);
  // 16:9 in 4:3: bands above and below stay transparent.
  EXPECT_EQ(alphaAt(*frame, 320, 10), 0);
  EXPECT_EQ(alphaAt(*frame, 320, 470), 0);
  EXPECT_EQ(rgbAt(*frame, 100, 150), kTopLeft);
  EXPECT_EQ(rgbAt(*frame, 540, 330), kBottomRight);
}

TEST_F(PortalCapture, AnEndedShareStopsTheStreamOnceWithNoFrameAfter) {
  PortalScreenCaptureBackend backend;
  FrameSink sink(true);
  Started s = start(backend, kChoice, {}, sink);
  ASSERT_TRUE(s.stream) << s.failure;
  ASSERT_TRUE(sink.waitForCount(1, 20s));
  // The shared window closes.
  ASSERT_EQ(::kill(fakePortal(), SIGUSR1), 0);
  ASSERT_TRUE(sink.waitForStop(20s)) << "the stream did not end";
  EXPECT_EQ(sink.stopError()->kind, CaptureError::Kind::NotFound) << sink.stopError()->message;
  const size_t after = sink.count();
  EXPECT_FALSE(sink.waitForCount(after + 1, 300ms));
  s.stream->stop();
}

// The last choice can be shared again without asking, in a later run too,
// and the choice entry still asks (a restore token would skip the dialog).
TEST_F(PortalCapture, TheLastChoiceIsOfferedAgainAndThePlainChoiceStillAsks) {
  const auto tokenFile = tierDir() / "state" / "restore-token";
  std::filesystem::remove(tokenFile);
  // The request the portal handed the backend last: whether it restored.
  auto lastSelectRestores = [] {
    const std::string requests = fakePortalRequests();
    const auto lastSelect = requests.rfind("SelectSources");
    return lastSelect != std::string::npos &&
           requests.find("restore_data", lastSelect) < requests.find('\n', lastSelect);
  };
  auto entries = [](PortalScreenCaptureBackend& backend) {
    std::vector<uint32_t> ids;
    auto content = backend.shareableContent();
    for (const CaptureWindow& w : content.ok() ? content.value().windows : std::vector<CaptureWindow>{}) {
      ids.push_back(w.windowID);
    }
    return ids;
  };
  const CaptureFilter again = CaptureFilter::window(PortalScreenCaptureBackend::lastShareID);
  {
    PortalScreenCaptureBackend first(tokenFile);
    EXPECT_EQ(entries(first), std::vector<uint32_t>{PortalScreenCaptureBackend::shareChoiceID});
    EXPECT_EQ(first.startStream(again, {}, {}, {}).error().kind, CaptureError::Kind::NotFound)
        << "nothing to share again yet";
    FrameSink sink(true);
    Started s = start(first, kChoice, {}, sink);
    ASSERT_TRUE(s.stream) << s.failure;
    EXPECT_FALSE(lastSelectRestores());
    EXPECT_FALSE(first.restoreToken().empty()) << "the portal gave no restore token";
  }
  // A later run reads the token from its file and offers the last choice.
  for (const bool shareAgain : {false, true}) {
    SCOPED_TRACE(shareAgain ? "the last choice again" : "the choice");
    PortalScreenCaptureBackend next(tokenFile);
    const std::vector<uint32_t> both{PortalScreenCaptureBackend::shareChoiceID,
                                     PortalScreenCaptureBackend::lastShareID};
    EXPECT_EQ(entries(next), both);
    FrameSink sink(true);
    Started s = start(next, shareAgain ? again : kChoice, {}, sink);
    ASSERT_TRUE(s.stream) << s.failure;
    // Only the entry for the last choice hands the token back (the portal
    // turns it into the backend's restore data); either share gets a new one.
    EXPECT_EQ(lastSelectRestores(), shareAgain) << fakePortalRequests();
    EXPECT_TRUE(sink.waitForCount(1, 20s));
    EXPECT_FALSE(next.restoreToken().empty());
  }
}

// Behind the portal: the wlroots backend sharing the headless output.
TEST(PortalCaptureWlroots, SharesTheHeadlessOutputUprightWithExactColours) {
  if (tierDir().empty() || fakePortal() != 0) {
    GTEST_SKIP() << "needs the private Wayland session of make test-wayland with the wlroots portal backend";
  }
  writePicture(tierDir() / "picture.ppm");
  Program background({"swaybg", "-o", "HEADLESS-1", "-m", "stretch", "-i", (tierDir() / "picture.ppm").string()});
  ASSERT_TRUE(background.started()) << "swaybg did not start";
  PortalScreenCaptureBackend backend;
  FrameSink sink(true);
  Started s = start(backend, kChoice, {}, sink);
  if (!s.stream && !compositorCannotShare().empty()) {
    GTEST_SKIP() << compositorCannotShare();
  }
  ASSERT_TRUE(s.stream) << s.failure;
  ImageRef frame = waitForPicture(sink);
  ASSERT_TRUE(frame) << "no frame arrived";
  EXPECT_TRUE(showsThePicture(*frame));
}

} // namespace
} // namespace lanternfly::platform
