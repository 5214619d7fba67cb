#pragma once
// Test doubles of the detectors: each call to detect() takes the next
// scripted answer (hands or faces, or an error thrown as VisionError) and
// records the size of the image it was given. With the script empty the
// answer is "nothing found".
//
// A gate can hold detect() until the test opens it, for tests that run the
// detector on a real queue thread: close() before the call, waitForCalls()
// to know the call has begun, open() to let it answer.
//
// Thread-safe: the script may be changed from the test thread while a
// queue thread calls detect().

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/vision/FaceDetector.h"
#include "platform/vision/HandPoseDetector.h"
#include "platform/vision/VisionError.h"

namespace lanternfly::platform {

struct ImageSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The script and the gate shared by both doubles.
template <class Answer> class DetectorScript {
public:
  struct Failure {
    std::string message;
  };

  void push(Answer answer) {
    std::lock_guard hold(mutex_);
    script_.emplace_back(std::move(answer));
  }
  void pushFailure(std::string message) {
    std::lock_guard hold(mutex_);
    script_.emplace_back(Failure{std::move(message)});
  }
  void close() {
    std::lock_guard hold(mutex_);
    gateOpen_ = false;
  }
  void open() {
    {
      std::lock_guard hold(mutex_);
      gateOpen_ = true;
    }
    changed_.notify_all();
  }
  // Waits until detect() has been entered `count` times in all.
  void waitForCalls(size_t count) {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [&] { return calls_.size() >= count; });
  }
  // The image size of every call so far, in call order.
  std::vector<ImageSize> calls() const {
    std::lock_guard hold(mutex_);
    return calls_;
  }
  // Calls that have begun and not yet answered.
  int running() const {
    std::lock_guard hold(mutex_);
    return running_;
  }
  int mostRunningAtOnce() const {
    std::lock_guard hold(mutex_);
    return mostRunning_;
  }

protected:
  Answer next(const PixelBuffer& image) {
    std::unique_lock hold(mutex_);
    calls_.push_back({image.width(), image.height()});
    ++running_;
    mostRunning_ = std::max(mostRunning_, running_);
    changed_.notify_all();
    changed_.wait(hold, [&] { return gateOpen_; });
    --running_;
    if (script_.empty()) {
      return Answer{};
    }
    auto item = std::move(script_.front());
    script_.pop_front();
    if (auto* failure = std::get_if<Failure>(&item)) {
      throw VisionError(failure->message);
    }
    return std::get<Answer>(std::move(item));
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::variant<Answer, Failure>> script_;
  std::vector<ImageSize> calls_;
  bool gateOpen_ = true;
  int running_ = 0;
  int mostRunning_ = 0;
};

class ScriptedHandPoseDetector final : public HandPoseDetector, public DetectorScript<std::vector<DetectedHand>> {
public:
  std::vector<DetectedHand> detect(const PixelBuffer& image, int /*maxHands*/, double /*frameSeconds*/) override {
    return next(image);
  }
  // What passesOver() answers from now on (none at first).
  void setPassedOver(PassedOver span) {
    std::lock_guard hold(passedOverLock_);
    passedOver_ = span;
  }
  PassedOver passesOver() const override {
    std::lock_guard hold(passedOverLock_);
    return passedOver_;
  }

private:
  mutable std::mutex passedOverLock_;
  PassedOver passedOver_;
};

// glance() takes the next answer as detect() does, and leaves it open
// (nothing) unless a face in it scores `sureScore` or more (0, the default:
// every answer is sure).
class ScriptedFaceDetector final : public FaceDetector, public DetectorScript<std::vector<DetectedFace>> {
public:
  enum class Look { detect, glance };

  std::vector<DetectedFace> detect(const PixelBuffer& image) override {
    record(Look::detect);
    return next(image);
  }
  std::optional<std::vector<DetectedFace>> glance(const PixelBuffer& image) override {
    record(Look::glance);
    std::vector<DetectedFace> faces = next(image);
    const float sure = sureScore.load();
    if (sure > 0 && std::none_of(faces.begin(), faces.end(), [&](const DetectedFace& f) { return f.score >= sure; })) {
      return std::nullopt;
    }
    return faces;
  }
  // The kind of every call so far, in call order.
  std::vector<Look> looks() const {
    std::lock_guard hold(looksLock_);
    return looks_;
  }
  std::atomic<float> sureScore{0};

private:
  void record(Look look) {
    std::lock_guard hold(looksLock_);
    looks_.push_back(look);
  }
  mutable std::mutex looksLock_;
  std::vector<Look> looks_;
};

} // namespace lanternfly::platform
