#pragma once
// An in-memory SettingsStorage for tests: holds the text, counts writes and
// can be told to fail. The test keeps a pointer to it after handing the
// storage to a Settings object; every member is guarded by one lock.

#include <mutex>
#include <utility>

#include "platform/settings/SettingsStorage.h"

namespace lanternfly::platform {

class MemorySettingsStorage final : public SettingsStorage {
public:
  MemorySettingsStorage() = default;
  explicit MemorySettingsStorage(std::string text) : text_(std::move(text)) {}

  ReadResult read() override {
    std::lock_guard lock(mutex_);
    if (!text_) return {};
    return {ReadResult::Status::Read, *text_, {}};
  }
  bool write(const std::string& text, std::string& error) override {
    std::lock_guard lock(mutex_);
    if (failWrites_) {
      error = "writes fail in this test";
      return false;
    }
    text_ = text;
    ++writes_;
    return true;
  }
  std::optional<std::string> setAside(std::string&) override {
    std::lock_guard lock(mutex_);
    setAside_ = std::exchange(text_, std::nullopt);
    return std::string("memory (set aside)");
  }
  std::string location() const override { return "memory"; }

  std::optional<std::string> text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  std::optional<std::string> setAsideText() const {
    std::lock_guard lock(mutex_);
    return setAside_;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  void setFailWrites(bool fail) {
    std::lock_guard lock(mutex_);
    failWrites_ = fail;
  }

private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::optional<std::string> setAside_;
  int writes_ = 0;
  bool failWrites_ = false;
};

} // namespace lanternfly::platform
