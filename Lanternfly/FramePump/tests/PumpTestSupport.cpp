/*
 * Builds and drives the pump for the tests without threads or real devices: the fixture hands it
 * fakes and manual executors that share one clock, while the compositors really draw on a GL
 * context. A test calls start, then deliver or the header's advance, and each runs the pump's
 * queue on the test's own thread, so results can be checked right after the call. The log reader
 * picks out one category's lines written since it was made.
 */
#include "Lanternfly/FramePump/tests/PumpTestSupport.h"

#include <atomic>
#include <cstdlib>

#include "platform/gl/tests/GlTestSupport.h"

namespace lanternfly::test {

PumpLog::PumpLog(std::string category) : category_(std::move(category)) {
  // The counter is shared by all instances, so each one's marker text differs and a later PumpLog
  // in the same process finds its own start.
  static std::atomic<int> counter{0};
  marker_ = "test log mark " + std::to_string(++counter);
  platform::Log::get("studio.quillmere.Lanternfly", "test-mark").info("{}", marker_);
}

std::vector<std::string> PumpLog::lines() const {
  auto entries = platform::Log::recentEntries(platform::Log::ringCapacity);
  std::vector<std::string> out;
  bool after = false;
  for (const auto& entry : entries) {
    // Skips everything up to and including the marker. Were the marker no longer among the
    // entries, the result would be empty.
    if (!after) {
      after = entry.category == "test-mark" && entry.message == marker_;
      continue;
    }
    if (entry.category == category_) {
      out.push_back(entry.message);
    }
  }
  return out;
}

std::vector<std::string> PumpLog::starting(std::string_view prefix) const {
  std::vector<std::string> out;
  for (auto& line : lines()) {
    if (line.starts_with(prefix)) {
      out.push_back(line);
    }
  }
  return out;
}

void PumpTest::SetUp() {
  std::string whyNot;
  context = lanternfly::testing::makeTestGpuContext(whyNot);
  if (!context) {
    GTEST_SKIP() << "no EGL here: " << whyNot;
  }
  // mkdtemp replaces the X's in place, so the template has to be a mutable string.
  std::string templ = (std::filesystem::temp_directory_path() / "framepump-test-XXXXXX").string();
  xdgRoot = ::mkdtemp(templ.data());
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    std::filesystem::path dir = xdgRoot / name;
    std::filesystem::create_directories(dir);
    ::setenv(name, dir.c_str(), 1);
  }
  // The helpers here run only `queue`; a test that expects work on `io` or `main` has to run those
  // itself.
  queue = std::make_shared<platform::ManualExecutor>(clock);
  io = std::make_shared<platform::ManualExecutor>(clock);
  main = std::make_unique<platform::ManualExecutor>(clock);
  settings = std::make_unique<platform::Settings>(std::make_unique<platform::MemorySettingsStorage>());
  driver = std::make_shared<AppearanceDriver>(OverlayTransform::day4Default, 0.3, clock);
  FramePump::Environment env;
  env.appearanceDriver = driver;
  env.compositePreview = preview;
  env.main = main.get();
  env.queue = queue;
  env.cameraBackend = std::make_shared<NoCameraBackend>();
  env.virtualCamera = camera;
  env.handPoseFeed = handPoseFeed;
  env.faceDetectFeed = faceDetectFeed;
  env.settings = settings.get();
  env.clock = &clock;
  env.sessionQueue = io;
  env.wallClock = [] { return zeph::Date(std::chrono::seconds(1'800'000'000)); };
  env.makeCompositor = [this](int width, int height) -> std::unique_ptr<FrameCompositor> {
    // Recorded before the failure check, so a refused request still appears in requestedSizes but
    // not in compositorsMade.
    requestedSizes.emplace_back(width, height);
    if (compositorFailures > 0) {
      --compositorFailures;
      return nullptr;
    }
    ++compositorsMade;
    // The size asked for only tells the two compositors apart: a request for 960 is below the full
    // width and gets 32x18 when the output is 64x36.
    if (halfSizePreview && width < FramePump::width) {
      return FrameCompositor::create(context, outputWidth / 2, outputHeight / 2);
    }
    return FrameCompositor::create(context, outputWidth, outputHeight);
  };
  pump = FramePump::create(std::move(env));
}

void PumpTest::TearDown() {
  // TearDown also runs when SetUp skipped, and then there is no pump or queue to touch. Otherwise
  // the queue is drained after stop and before the fixture lets go of the pump, while the fakes
  // still exist.
  if (pump) {
    pump->stop();
    queue->runAll();
    pump.reset();
  }
  if (!xdgRoot.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(xdgRoot, ec);
  }
}

void PumpTest::start() {
  pump->start();
  queue->runAll();
}

platform::PixelBufferRef PumpTest::frame(uint8_t b, uint8_t g, uint8_t r) const {
  auto buffer = std::make_shared<platform::PixelBuffer>(testWidth, testHeight);
  buffer->fill(b, g, r, 255);
  return buffer;
}

void PumpTest::deliver(const platform::PixelBufferRef& buffer) {
  // Every frame carries the same default media time; tests move time with the clock instead.
  pump->onCameraFrame(buffer, platform::MediaTime());
  queue->runAll();
}

} // namespace lanternfly::test
