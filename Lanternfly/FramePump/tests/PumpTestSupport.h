#pragma once
// Fixtures of the frame pump's tests: a virtual camera whose devices and
// sink are scripted, a camera backend with no camera, and a pump whose queue
// and main thread are ManualExecutors on one FakeClock, compositing for real
// on a surfaceless GL context (small frames, so that hundreds of composites
// stay cheap under the sanitizers).

#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Lanternfly/FramePump/FramePump.h"
#include "platform/Log.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "platform/settings/Settings.h"

namespace lanternfly::test {

// A sink that records what it is given.
struct FakeSinkState {
  std::vector<SampleBuffer> enqueued;
  std::deque<int> enqueueResults; // consumed one per enqueue; empty: 0
  bool full = false;
  // Whether a full sink gets a slot back while the pump waits for one.
  bool roomComesDuringWait = false;
  std::vector<int> waitsForRoom; // each wait's limit, in ms
  bool hungUp = false;
  int startStatus = 0;
  int starts = 0;
  int stops = 0;
  // Lends memory of this size for frames made in place (rows exactly four
  // bytes a pixel, as the daemon's slots); 0 lends none.
  int lendWidth = 0;
  int lendHeight = 0;
  platform::PixelBufferRef lent; // lent and not yet handed back
  size_t framesMadeInPlace = 0;
};

class FakeSinkStream final : public SinkStream {
public:
  explicit FakeSinkStream(std::shared_ptr<FakeSinkState> state) : state_(std::move(state)) {}
  int start() override {
    ++state_->starts;
    return state_->startStatus;
  }
  void stop() override { ++state_->stops; }
  bool isFull() override { return state_->full; }
  bool waitForRoom(int timeoutMs) override {
    state_->waitsForRoom.push_back(timeoutMs);
    if (state_->roomComesDuringWait) {
      state_->full = false;
    }
    return !state_->full;
  }
  int enqueue(const SampleBuffer& sample) override {
    const int result = nextResult();
    if (result == 0) {
      // A copy: the pump's output buffers go back to its pool at once, as
      // they do when the daemon's slots take the pixels.
      const platform::PixelBuffer& in = *sample.image;
      auto copy = std::make_shared<platform::PixelBuffer>(in.width(), in.height(), in.stride());
      std::memcpy(copy->data(), in.data(), in.byteSize());
      state_->enqueued.push_back({copy, sample.ptsNs, sample.durationNs});
    }
    return result;
  }
  platform::PixelBufferRef frameToWrite() override {
    if (state_->lendWidth == 0) {
      return nullptr;
    }
    if (!state_->lent) {
      state_->lent = std::make_shared<platform::PixelBuffer>(state_->lendWidth, state_->lendHeight,
                                                             static_cast<size_t>(state_->lendWidth) * 4);
      std::memset(state_->lent->data(), 0xA5, state_->lent->byteSize()); // what was there before
    }
    return state_->lent;
  }
  int enqueueWritten(int64_t ptsNs, int64_t durationNs) override {
    if (!state_->lent) {
      return enqueueWrittenUnsupported;
    }
    const int result = nextResult();
    if (result == 0) {
      state_->enqueued.push_back({std::move(state_->lent), ptsNs, durationNs});
      ++state_->framesMadeInPlace;
    }
    return result;
  }
  bool hasHungUp() override { return state_->hungUp; }

private:
  int nextResult() {
    int result = 0;
    if (!state_->enqueueResults.empty()) {
      result = state_->enqueueResults.front();
      state_->enqueueResults.pop_front();
    }
    return result;
  }

  std::shared_ptr<FakeSinkState> state_;
};

class FakeVirtualCamera final : public VirtualCameraSystem {
public:
  static Device lanternfly(ObjectID id = 7) {
    return {id, "Lanternfly", "uid-" + std::to_string(id), "Lanternfly Virtual Camera",
            {{id * 10 + 1, 1}, {id * 10 + 2, directionSink}}};
  }

  std::vector<Device> devices() override {
    ++enumerations;
    return deviceList;
  }
  std::unique_ptr<SinkStream> copyBufferQueue(ObjectID device, ObjectID stream, int& status) override {
    copied.emplace_back(device, stream);
    status = copyStatus;
    return status == 0 ? std::make_unique<FakeSinkStream>(sink) : nullptr;
  }
  int installDeviceListListener(std::function<void()> changed) override {
    ++listenerInstalls;
    if (listenerStatus == 0) {
      listener = std::move(changed);
    }
    return listenerStatus;
  }

  std::vector<Device> deviceList{lanternfly()};
  int copyStatus = 0;
  int listenerStatus = 0;
  int listenerInstalls = 0;
  int enumerations = 0;
  std::vector<std::pair<ObjectID, ObjectID>> copied;
  std::function<void()> listener;
  std::shared_ptr<FakeSinkState> sink = std::make_shared<FakeSinkState>();
};

// A camera backend with no camera: the feed starts and delivers nothing, so
// the tests hand frames to the pump themselves.
class NoCameraBackend final : public platform::CameraBackend {
public:
  std::vector<platform::CameraDevice> devices() override { return {}; }
  platform::CameraAuthorization authorizationStatus() override { return platform::CameraAuthorization::authorized; }
  void requestAccess(std::function<void(bool)> done) override { done(true); }
  std::unique_ptr<platform::CameraStream> open(const platform::CameraDevice&, std::string& error) override {
    error = "no camera";
    return nullptr;
  }
  platform::Subscription observeDevices(DeviceEventHandler) override { return {}; }
};

// Log lines of one category written after construction. A marker line
// (unique in the process) finds the start, so the ring's wrap-around does not
// matter.
class PumpLog {
public:
  explicit PumpLog(std::string category = "FramePump");
  std::vector<std::string> lines() const;
  // Lines that start with `prefix`.
  std::vector<std::string> starting(std::string_view prefix) const;

private:
  std::string category_;
  std::string marker_;
};

class PumpTest : public ::testing::Test {
protected:
  // Output size of the test compositors (the pump asks for 1920x1080 and 960x540).
  static constexpr int testWidth = 64;
  static constexpr int testHeight = 36;

  void SetUp() override;
  void TearDown() override;

  // Starts the pump and runs its queue once (the discovery tick fires at once).
  void start();
  // start() with the preview's compositor at half size and the camera's
  // frames after the first made in the sink's slots, as the output copies
  // them when it halves the camera for the preview.
  void startHalfSizeLendingFrames() {
    halfSizePreview = true;
    camera->sink->lendWidth = testWidth;
    camera->sink->lendHeight = testHeight;
    start();
  }
  // A camera frame of the test size in one colour.
  platform::PixelBufferRef frame(uint8_t b, uint8_t g, uint8_t r) const;
  // Hands a frame to the pump as the camera feed would, and runs the queue.
  void deliver(const platform::PixelBufferRef& buffer);
  // Moves the fake clock by `ns`, running the pump's timers as they fall due.
  void advance(int64_t ns) { queue->advance(std::chrono::nanoseconds(ns)); }
  FramePump::Statistics stats() const { return pump->statistics(); }

  platform::FakeClock clock;
  std::filesystem::path xdgRoot; // XDG_DATA_HOME and the others point below it
  std::shared_ptr<platform::ManualExecutor> queue;
  std::shared_ptr<platform::ManualExecutor> io; // the session files' queue
  std::unique_ptr<platform::ManualExecutor> main;
  std::unique_ptr<platform::Settings> settings;
  std::shared_ptr<AppearanceDriver> driver;
  std::shared_ptr<CompositePreview> preview = std::make_shared<CompositePreview>();
  std::shared_ptr<FakeVirtualCamera> camera = std::make_shared<FakeVirtualCamera>();
  std::shared_ptr<HandPoseFeedPort> handPoseFeed; // set before SetUp(); idle when null
  std::shared_ptr<FaceDetectFeedPort> faceDetectFeed; // set before SetUp(); idle when null
  std::shared_ptr<platform::GpuContext> context;
  // The preview's compositor made at half the test size (the pump's own
  // proportion); set before start().
  bool halfSizePreview = false;
  // The output compositor's size, for tests that measure within a frame;
  // set before SetUp().
  int outputWidth = testWidth;
  int outputHeight = testHeight;
  int compositorFailures = 0; // the next this many creations fail
  int compositorsMade = 0;
  std::vector<std::pair<int, int>> requestedSizes; // what the pump asked the factory for
  std::shared_ptr<FramePump> pump;
};

} // namespace lanternfly::test
