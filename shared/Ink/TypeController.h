#pragma once
// The text of the typed caption while the presenter types it: whether type
// mode is on, the text so far, and one callback that receives the whole text
// after every change. It neither renders nor translates keys.
//
// Thread-safe: one lock guards the mode, the text and the callback; any thread
// may call any member. The callback runs after the lock is released, on the
// thread that made the change, so it may call back into the controller.

#include <functional>
#include <mutex>
#include <string>

namespace lanternfly {

class TypeController final {
public:
  using TextCallback = std::function<void(const std::string&)>;

  explicit TypeController(std::string layerID) : layerID_(std::move(layerID)) {}
  TypeController(const TypeController&) = delete;
  TypeController& operator=(const TypeController&) = delete;

  const std::string& layerID() const { return layerID_; }

  // Replaces the callback; a new callback receives the current text at once.
  void setOnTextUpdate(TextCallback callback);

  bool isModeActive() const;
  bool hasText() const;
  std::string text() const;

  void enterTypeMode();
  // The text stays.
  void exitTypeMode();
  // While the mode is on, appends a non-empty `characters` and reports.
  void appendCharacter(const std::string& characters);
  void appendNewline() { appendCharacter("\n"); }
  // While the mode is on, removes the last user-perceived character (a
  // letter with its combining marks, an emoji sequence) and reports.
  void deleteBackward();
  // Empties a non-empty text, in or out of the mode, and reports.
  void clearAll();

private:
  // Under the lock: applies `change` (which returns whether it changed the
  // text); afterwards, outside the lock, reports the new text if it did.
  template <class Change> void changeText(Change change);

  const std::string layerID_;
  mutable std::mutex mutex_;
  bool isModeActive_ = false;
  std::string text_;
  TextCallback onTextUpdate_;
};

} // namespace lanternfly
