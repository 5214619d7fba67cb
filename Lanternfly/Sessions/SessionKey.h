#pragma once
// A key press or release as the sessions see it: a plain value the Qt
// adapter fills from the toolkit's key event, so the sessions' rules are
// tested without a window system. Ctrl stands for the presenter's command
// key, Alt for the option key; Meta is the remaining modifier.

#include <cstdint>
#include <optional>
#include <string>

namespace lanternfly::sessions {

enum class SessionKeyCode : uint8_t {
  other,
  t,
  d,
  a,
  c,
  semicolon,
  returnKey,
  enter, // the keypad's Enter
  backspace,
  escape,
  control, // the Ctrl key itself
  shift,
  alt,
  meta,
};

struct SessionModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
  friend bool operator==(const SessionModifiers&, const SessionModifiers&) = default;
};

struct SessionKey {
  SessionKeyCode code = SessionKeyCode::other;
  SessionModifiers modifiers;
  // What the key types, UTF-8; may be empty.
  std::string text;
  bool autoRepeat = false;
  // When the key went down or up, nanoseconds on the monotonic clock
  // (platform::Clock::system()); none when it happened as it is handled. A
  // release can be handed on later than it happened (see SessionKeyFilter):
  // tap timing must use this.
  std::optional<int64_t> occurredAtNs;
};

// The typeable part of a key's text: whole user-perceived characters without
// control characters (below U+0020, U+007F-U+009F), private-use characters
// (U+E000-U+F8FF, where arrow and function keys land), default-ignorable
// code points, and characters made only of code points above U+FFFF.
std::string typeableText(const std::string& utf8);

} // namespace lanternfly::sessions
