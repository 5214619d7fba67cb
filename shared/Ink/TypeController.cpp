/*
 * An edit is passed as a lambda to changeText, which runs it under the lock and, when it returns
 * true, copies the text and the callback before unlocking. The copies let the callback run without
 * the lock while another thread edits or replaces the callback. A lambda that returns false ends
 * the call with no report.
 */
#include "shared/Ink/TypeController.h"

#include "platform/text/GraphemeClusters.h"

namespace lanternfly {

void TypeController::setOnTextUpdate(TextCallback callback) {
  std::string current;
  {
    std::lock_guard lock(mutex_);
    // Copied, not moved, because the parameter is still called below once the lock is gone.
    onTextUpdate_ = callback;
    current = text_;
  }
  if (callback) {
    callback(current);
  }
}

bool TypeController::isModeActive() const {
  std::lock_guard lock(mutex_);
  return isModeActive_;
}

bool TypeController::hasText() const {
  std::lock_guard lock(mutex_);
  return !text_.empty();
}

std::string TypeController::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void TypeController::enterTypeMode() {
  std::lock_guard lock(mutex_);
  isModeActive_ = true;
}

void TypeController::exitTypeMode() {
  std::lock_guard lock(mutex_);
  isModeActive_ = false;
}

template <class Change> void TypeController::changeText(Change change) {
  std::string reported;
  TextCallback callback;
  {
    std::lock_guard lock(mutex_);
    if (!change()) {
      return;
    }
    reported = text_;
    callback = onTextUpdate_;
  }
  if (callback) {
    callback(reported);
  }
}

void TypeController::appendCharacter(const std::string& characters) {
  changeText([&] {
    if (!isModeActive_ || characters.empty()) return false;
    text_ += characters;
    return true;
  });
}

void TypeController::deleteBackward() {
  changeText([&] {
    if (!isModeActive_ || text_.empty()) return false;
    // Erases from the start of the last cluster to the end, so an "e" with a combining accent goes
    // in one call.
    text_.erase(platform::lastGraphemeClusterStart(text_));
    return true;
  });
}

void TypeController::clearAll() {
  changeText([&] {
    if (text_.empty()) return false;
    text_.clear();
    return true;
  });
}

} // namespace lanternfly
