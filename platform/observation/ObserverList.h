#pragma once
// A thread-safe list of callbacks, the building block of every observable
// object in the libraries.
//
// Thread-safe: add(), notify() and ending a subscription may be called from
// any thread. notify() copies the list under its lock and calls the callbacks
// after releasing it, on the calling thread, so a callback may add observers,
// end subscriptions or change the observed object without deadlock. Calls to
// one callback never overlap: notifications from two threads reach it one
// after the other (their order between threads is not defined).

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/observation/Subscription.h"

namespace lanternfly::platform {

template <class... Args> class ObserverList final {
public:
  using Callback = std::function<void(const Args&...)>;

  ObserverList() : state_(std::make_shared<State>()) {}
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  // Registers `callback` until the returned subscription ends.
  [[nodiscard]] Subscription add(Callback callback) {
    auto entry = std::make_shared<Entry>();
    entry->callback = std::move(callback);
    {
      std::lock_guard lock(state_->mutex);
      state_->entries.push_back(entry);
    }
    std::weak_ptr<State> weakState = state_;
    std::weak_ptr<Entry> weakEntry = entry;
    return Subscription([weakState, weakEntry] {
      auto e = weakEntry.lock();
      if (!e) {
        return;
      }
      if (auto s = weakState.lock()) {
        std::lock_guard lock(s->mutex);
        std::erase(s->entries, e);
      }
      // Waits for a call in progress on another thread; the recursive mutex
      // lets a callback end its own subscription.
      std::lock_guard callLock(e->callMutex);
      e->active = false;
    });
  }

  void notify(const Args&... args) const {
    std::vector<std::shared_ptr<Entry>> entries;
    {
      std::lock_guard lock(state_->mutex);
      entries = state_->entries;
    }
    for (const auto& e : entries) {
      std::lock_guard callLock(e->callMutex);
      if (e->active) {
        e->callback(args...);
      }
    }
  }

  size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
  }

private:
  struct Entry {
    std::recursive_mutex callMutex;
    bool active = true; // guarded by callMutex
    Callback callback;
  };
  struct State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;
  };
  std::shared_ptr<State> state_;
};

} // namespace lanternfly::platform
