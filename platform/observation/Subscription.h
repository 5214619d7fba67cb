#pragma once
// The handle an observer keeps for as long as it wants to be told of changes.
//
// Ending a subscription (cancel() or destruction) is idempotent and safe from
// any thread, also from inside the observer's own callback. Once cancel()
// returns the callback is not running on another thread and will not start
// again. A subscription may outlive the object it observes.

#include <functional>
#include <utility>

namespace lanternfly::platform {

class Subscription final {
public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~Subscription() { cancel(); }

  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  void cancel() {
    if (auto c = std::exchange(cancel_, nullptr)) {
      c();
    }
  }
  bool isActive() const { return static_cast<bool>(cancel_); }

private:
  std::function<void()> cancel_;
};

} // namespace lanternfly::platform
