#include "platform/lifecycle/ApplicationLifecycle.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace lanternfly::platform {

// One observer. `mutex` is held while the observer runs, so removing it waits
// for a running call and no call starts afterwards; it is recursive so that an
// observer may drop its own token.
struct ApplicationLifecycle::Token::Entry {
  std::recursive_mutex mutex;
  Observer observer;
  bool removed = false;
  std::weak_ptr<Registry> registry;
};

struct ApplicationLifecycle::Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Token::Entry>> entries;
};

ApplicationLifecycle::Token& ApplicationLifecycle::Token::operator=(Token&& other) noexcept {
  if (this != &other) {
    reset();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

ApplicationLifecycle::Token::~Token() { reset(); }

void ApplicationLifecycle::Token::reset() {
  if (!entry_) {
    return;
  }
  if (auto registry = entry_->registry.lock()) {
    std::lock_guard lock(registry->mutex);
    std::erase(registry->entries, entry_);
  }
  {
    std::lock_guard lock(entry_->mutex);
    entry_->removed = true;
    entry_->observer = nullptr;
  }
  entry_.reset();
}

ApplicationLifecycle::ApplicationLifecycle() : registry_(std::make_shared<Registry>()) {}
ApplicationLifecycle::~ApplicationLifecycle() = default;

ApplicationLifecycle& ApplicationLifecycle::shared() {
  static auto* lifecycle = new ApplicationLifecycle(); // never destroyed: observers may outlive statics
  return *lifecycle;
}

ApplicationLifecycle::Token ApplicationLifecycle::observe(Observer observer) {
  auto entry = std::make_shared<Token::Entry>();
  entry->observer = std::move(observer);
  entry->registry = registry_;
  std::lock_guard lock(registry_->mutex);
  registry_->entries.push_back(entry);
  return Token(entry);
}

void ApplicationLifecycle::post(ApplicationEvent event) {
  std::vector<std::shared_ptr<Token::Entry>> entries;
  {
    std::lock_guard lock(registry_->mutex);
    entries = registry_->entries;
  }
  for (const auto& entry : entries) {
    std::lock_guard lock(entry->mutex);
    if (!entry->removed && entry->observer) {
      entry->observer(event);
    }
  }
}

} // namespace lanternfly::platform
