#pragma once
// Shared fixtures of the camera daemon's tests: a private runtime directory,
// an event loop on its own thread, a timer fired by hand and a publisher that
// records what reaches it.

#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/FramePublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/RepeatingTimer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/TempRuntimeDir.h"

namespace lanternfly::test {

// Runs an EventLoop on a thread; sync() runs work on it and waits.
class LoopThread {
public:
  LoopThread() : thread_([this] { loop_.run(); }) {}
  ~LoopThread() {
    loop_.stop();
    thread_.join();
  }
  EventLoop& loop() { return loop_; }
  template <class F> auto sync(F&& f) {
    using R = decltype(f());
    std::packaged_task<R()> task(std::forward<F>(f));
    auto result = task.get_future();
    loop_.post([&task] { task(); });
    return result.get();
  }

private:
  EventLoop loop_;
  std::thread thread_;
};

class FakeRepeatingTimer final : public RepeatingTimer {
public:
  void start(int64_t periodNs) override {
    active_ = true;
    period = periodNs;
    ++starts;
  }
  void cancel() override { active_ = false; }
  bool active() const override { return active_; }
  int64_t period = 0;
  int starts = 0;

private:
  bool active_ = false;
};

// Records each frame it is given: the first bytes, the seq and the times.
class RecordingPublisher final : public FramePublisher {
public:
  struct Record {
    uint64_t seq;
    int64_t ptsNs;
    int64_t hostTimeNs;
    uint8_t firstByte;
    uint32_t bandRow; // first all-white row, or UINT32_MAX
    uint8_t lastByte;  // the last pixel's first byte
  };
  std::string_view name() const override { return "recording"; }
  void publish(const VideoFrameView& f, int64_t hostTimeNs) override {
    uint32_t band = UINT32_MAX;
    for (int y = 0; y < f.height; ++y) {
      if (f.pixels[static_cast<size_t>(y) * f.stride] == 0xFF && f.pixels[static_cast<size_t>(y) * f.stride + 4 * (f.width - 1)] == 0xFF) {
        band = static_cast<uint32_t>(y);
        break;
      }
    }
    std::lock_guard lock(mutex_);
    const uint8_t last = f.pixels[static_cast<size_t>(f.height - 1) * f.stride + 4 * static_cast<size_t>(f.width - 1)];
    records_.push_back({f.seq, f.ptsNs, hostTimeNs, f.pixels[0], band, last});
  }
  PublisherStatus status() const override { return {.name = "recording", .enabled = true}; }
  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

// Log lines of the daemon's category recorded since `since` entries ago.
std::vector<std::string> cameraLogLines(size_t fromIndex);
size_t cameraLogMark();

} // namespace lanternfly::test
