#pragma once
// A value that tells its observers when it changes.
//
// Thread-safe: get(), set() and observe() may be called from any thread. The
// value is guarded by a lock held only for a copy or a store; observers are
// called after the lock is released, on the thread that called set(). When
// two threads set different values at once, each observer hears both, in an
// order that is not defined; an observer that needs the final value reads
// get().
//
// "Changed" means `!(newValue == oldValue)`: storing an equal value notifies
// nobody, and for floating-point values a NaN always counts as a change.

#include <functional>
#include <mutex>
#include <utility>

#include "platform/observation/ObserverList.h"

namespace lanternfly::platform {

template <class T> class Observable final {
public:
  explicit Observable(T initial = T{}) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Stores `value`; returns whether it differed from the stored one (and so
  // whether observers were told).
  bool set(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value == value_) {
        return false;
      }
      value_ = value;
    }
    observers_.notify(value);
    return true;
  }

  // Calls `callback` with the new value after every change.
  [[nodiscard]] Subscription observe(std::function<void(const T&)> callback) {
    return observers_.add(std::move(callback));
  }

private:
  mutable std::mutex mutex_;
  T value_;
  ObserverList<T> observers_;
};

} // namespace lanternfly::platform
