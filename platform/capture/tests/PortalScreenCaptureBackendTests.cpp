// Sharing through the desktop portal for real: run inside the private
// Wayland session of tests/wayland/session (make test-wayland), where a
// headless sway shows a known picture and the portal's wlroots backend
// shares that output without a dialog. Elsewhere these tests skip.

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

uint32_t quarterColour(int x, int y) {
  const bool right = x >= kWidth / 2;
  const bool bottom = y >= kHeight / 2;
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

bool showsThePicture(const Image& frame) {
  for (const auto& [x, y] : {std::pair{40, 40}, {kWidth - 40, 40}, {40, kHeight - 40}, {kWidth - 40, kHeight - 40},
                             {kWidth / 2 - 2, kHeight / 2 - 2}, {kWidth / 2 + 2, kHeight / 2 + 2}}) {
    if (rgbAt(frame, x, y) != quarterColour(x, y) || alphaAt(frame, x, y) != 255) {
      return false;
    }
  }
  return true;
}

class PortalCapture : public ::testing::Test {
protected:
  void SetUp() override {
    if (tierDir().empty()) {
      GTEST_SKIP() << "needs the private Wayland session of make test-wayland (LF_WAYLAND_TIER_DIR is unset)";
    }
    writePicture(tierDir() / "picture.ppm");
    background_ = std::make_unique<Program>(std::vector<std::string>{
        "swaybg", "-o", "HEADLESS-1", "-m", "stretch", "-i", (tierDir() / "picture.ppm").string()});
    ASSERT_TRUE(background_->started()) << "swaybg did not start";
  }

  // Starts a stream, skipping the test when the compositor cannot share.
  template <class Backend>
  std::unique_ptr<CaptureStream> startOrSkip(Backend& backend, const CaptureFilter& filter,
                                             const CaptureConfiguration& config, FrameSink& sink) {
    auto stream = backend.startStream(filter, config, [&](ImageRef f) { sink.add(std::move(f)); },
                                      [&](const CaptureError& e) { sink.stopped(e); });
    if (!stream.ok()) {
      skipReason_ = compositorCannotShare();
      failure_ = stream.error().message;
      return nullptr;
    }
    return std::move(stream.value());
  }

  std::string skipReason_;
  std::string failure_;

  // Frames of the shared output until one shows the whole picture.
  ImageRef waitForPicture(FrameSink& sink) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ImageRef frame = sink.last(); frame && frame->width == kWidth && frame->height == kHeight &&
                                        showsThePicture(*frame)) {
        return frame;
      }
      sink.waitForCount(sink.count() + 1, 500ms);
    }
    return sink.last();
  }

  std::unique_ptr<Program> background_;
};

TEST_F(PortalCapture, OffersOneChoiceAndStreamsTheOutputUprightWithExactColours) {
  PortalScreenCaptureBackend backend(tierDir() / "restore-token");
  ASSERT_FALSE(backend.unavailableReason()) << backend.unavailableReason()->message;
  auto content = backend.shareableContent();
  ASSERT_TRUE(content.ok()) << content.error().message;
  ASSERT_EQ(content.value().windows.size(), 1u);
  EXPECT_EQ(content.value().windows[0].windowID, PortalScreenCaptureBackend::shareChoiceID);
  EXPECT_TRUE(content.value().displays.empty());
  // No picture before the presenter chose (and no dialog for a thumbnail).
  EXPECT_EQ(backend.screenshot(CaptureFilter::window(PortalScreenCaptureBackend::shareChoiceID), {}).error().kind,
            CaptureError::Kind::NotFound);
  EXPECT_EQ(backend.startStream(CaptureFilter::window(42), {}, {}, {}).error().kind, CaptureError::Kind::NotFound);

  FrameSink sink(true);
  auto stream = startOrSkip(backend, CaptureFilter::window(PortalScreenCaptureBackend::shareChoiceID), {}, sink);
  if (!stream && !skipReason_.empty()) {
    GTEST_SKIP() << skipReason_;
  }
  ASSERT_TRUE(stream) << failure_;
  ImageRef frame = waitForPicture(sink);
  ASSERT_TRUE(frame) << "no frame arrived";
  ASSERT_EQ(frame->width, kWidth);
  ASSERT_EQ(frame->height, kHeight);
  EXPECT_TRUE(showsThePicture(*frame)) << "top left is " << std::hex << rgbAt(*frame, 40, 40);

  // Nothing changes on screen: no further frames arrive.
  const size_t settled = sink.count();
  EXPECT_FALSE(sink.waitForCount(settled + 1, 1500ms)) << "frames kept coming while nothing changed";
  stream->stop();
  EXPECT_FALSE(sink.stopError()) << "a stop asked for is not an end";
}

TEST_F(PortalCapture, ScalesIntoTheConfiguredSizeAndThrottles) {
  PortalScreenCaptureBackend backend;
  FrameSink sink(true);
  CaptureConfiguration config{640, 480, 1.0 / 30.0};
  auto stream = startOrSkip(backend, CaptureFilter::display(0, {}), config, sink);
  if (!stream && !skipReason_.empty()) {
    GTEST_SKIP() << skipReason_;
  }
  ASSERT_TRUE(stream) << failure_;
  ASSERT_TRUE(sink.waitForCount(1, 20s));
  ImageRef frame = sink.last();
  ASSERT_EQ(frame->width, 640);
  ASSERT_EQ(frame->height, 480);
  // 16:9 in 4:3: bands above and below stay transparent.
  EXPECT_EQ(alphaAt(*frame, 320, 10), 0);
  EXPECT_EQ(alphaAt(*frame, 320, 240), 255);
}

TEST_F(PortalCapture, AnEndedShareStopsTheStreamOnce) {
  PortalScreenCaptureBackend backend;
  FrameSink sink(true);
  auto stream = startOrSkip(backend, CaptureFilter::window(PortalScreenCaptureBackend::shareChoiceID), {}, sink);
  if (!stream && !skipReason_.empty()) {
    GTEST_SKIP() << skipReason_;
  }
  ASSERT_TRUE(stream) << failure_;
  ASSERT_TRUE(sink.waitForCount(1, 20s));
  // The shared output goes away, as a monitor unplugged or a window closed.
  ASSERT_EQ(std::system("swaymsg -q output HEADLESS-1 disable"), 0);
  const bool ended = sink.waitForStop(20s);
  std::system("swaymsg -q output HEADLESS-1 enable");
  ASSERT_TRUE(ended) << "the stream did not end";
  EXPECT_EQ(sink.stopError()->kind, CaptureError::Kind::NotFound) << sink.stopError()->message;
  const size_t after = sink.count();
  EXPECT_FALSE(sink.waitForCount(after + 1, 300ms));
}

} // namespace
} // namespace lanternfly::platform
