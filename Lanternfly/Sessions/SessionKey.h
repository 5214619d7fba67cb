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

// A key's text split into what the caption takes and what it refuses:
// control characters (below U+0020, U+007F-U+009F) and private-use
// characters (U+E000-U+F8FF, where some layouts put arrow and function
// keys), which draw nothing readable, and bytes that are not UTF-8. Every
// other character is kept as typed, emoji and the joiners and selectors of
// emoji sequences included.
struct TypedText {
  std::string kept;
  std::string refused;
};
TypedText splitTypeable(const std::string& utf8);
// The kept part.
std::string typeableText(const std::string& utf8);
// What the presenter is told about a refused part: its characters by code
// point, since none of them draws anything readable.
std::string refusedCaptionText(const std::string& refused);

} // namespace lanternfly::sessions
