#pragma once
// What the slide engine's tests share: a temporary directory, a way to let
// a worker queue's answers arrive on the manual executor, and stand-in
// sources that the test answers by hand.

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ImageRef.h"
#include "platform/SerialQueue.h"
#include "shared/Slides/CaptureSlideSource.h"
#include "shared/Slides/SlideSource.h"

namespace lanternfly::slidetest {

class TempDir final {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lanternfly-slides-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

// Runs the executor's work until `done()` holds; worker queues post their
// answers from their own threads, so this polls briefly between runs.
inline bool runUntil(platform::ManualExecutor& executor, const std::function<bool()>& done,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (executor.runAll() == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// The same, moving the executor's clock on by `step` whenever nothing is
// ready (for work spaced out by delays).
inline bool runUntilWithTime(platform::ManualExecutor& executor, const std::function<bool()>& done,
                             std::chrono::milliseconds step = std::chrono::milliseconds(33),
                             std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (executor.runAll() == 0 && executor.advance(step) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// A solid image of the given size with a fresh identity.
inline platform::ImageRef solidImage(int width = 4, int height = 4, uint8_t value = 0x80) {
  auto image = platform::makeImage(width, height);
  std::fill(image->bgra.begin(), image->bgra.end(), value);
  return image;
}

// A slide source whose answers the test gives by hand: every request is
// kept until answer...() is called.
class FakeSlideSource : public SlideSource {
public:
  explicit FakeSlideSource(int count = 10) : id_(platform::Uuid::random()), count_(count) {}

  const platform::Uuid& id() const override { return id_; }
  int slideCount() const override { return count_; }
  int currentIndex() const override { return index_; }
  void setCurrentIndex(int index) override { index_ = index; }

  void texture(int index, PixelSize size, ImageCallback done) override {
    textureRequests.push_back({index, size, std::move(done)});
  }
  void precache(SlideRange, DoneCallback done) override {
    if (done) {
      done();
    }
  }
  void thumbnail(int index, double maxDimension, ImageCallback done) override {
    thumbnailRequests.push_back({index, PixelSize{maxDimension, maxDimension}, std::move(done)});
  }

  struct Request {
    int index = 0;
    PixelSize size;
    ImageCallback done;
  };
  // Answers the `n`th request still open (oldest first) and removes it.
  static void answer(std::deque<Request>& requests, size_t n, platform::ImageRef image) {
    Request request = std::move(requests.at(n));
    requests.erase(requests.begin() + static_cast<std::ptrdiff_t>(n));
    request.done(std::move(image));
  }

  std::deque<Request> textureRequests;
  std::deque<Request> thumbnailRequests;

private:
  const platform::Uuid id_;
  const int count_;
  int index_ = 0;
};

// A capture whose start the test completes by hand and whose frames the
// test delivers (from any thread, as a capture queue would).
class FakeCapture final : public CaptureSlideSource {
public:
  explicit FakeCapture(std::string name = "Slides - Presenter") : id_(platform::Uuid::random()), name_(std::move(name)) {}

  const platform::Uuid& id() const override { return id_; }
  int slideCount() const override { return 1; }
  int currentIndex() const override { return 0; }
  void setCurrentIndex(int) override {}
  void texture(int, PixelSize, ImageCallback done) override {
    platform::ImageRef latest;
    {
      std::lock_guard lock(mutex_);
      latest = latest_;
    }
    done(std::move(latest));
  }
  void precache(SlideRange, DoneCallback done) override {
    if (done) {
      done();
    }
  }
  std::string displayName() const override { return name_; }
  void setOnFrame(FrameCallback onFrame) override {
    std::lock_guard lock(mutex_);
    onFrame_ = std::move(onFrame);
  }
  void start(StartCallback done) override { pendingStarts_.push_back(std::move(done)); }
  void stop(StopCallback done) override {
    ++stops;
    if (done) {
      done();
    }
  }

  // Answers the oldest start request.
  void finishStart(std::optional<std::string> error = std::nullopt) {
    StartCallback done = std::move(pendingStarts_.front());
    pendingStarts_.pop_front();
    done(std::move(error));
  }
  size_t pendingStarts() const { return pendingStarts_.size(); }
  // Hands `frame` to the current frame target, as the capture queue does.
  void deliver(platform::ImageRef frame) {
    FrameCallback target;
    {
      std::lock_guard lock(mutex_);
      latest_ = frame;
      target = onFrame_;
    }
    if (target) {
      target(std::move(frame));
    }
  }
  bool hasFrameTarget() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(onFrame_);
  }

  int stops = 0;

private:
  const platform::Uuid id_;
  const std::string name_;
  mutable std::mutex mutex_;
  FrameCallback onFrame_;
  std::deque<StartCallback> pendingStarts_;
  platform::ImageRef latest_;
};

} // namespace lanternfly::slidetest
