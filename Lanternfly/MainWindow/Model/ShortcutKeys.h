#pragma once
// The main view's single-key shortcuts as one table: the key bindings read it
// to decide what a key press does, and the keyboard legend reads it to say so.
// Keys that belong to the presenter sessions (draw, type, Fingerpaint) are
// listed for the legend only; the sessions' own key filter takes them before
// the view sees them.
//
// Rules of a match: the arrows by their logical key, repeats included;
// letters by the text the key types, on key-down only (an auto-repeated press
// is not a shortcut, so holding a key never fires it twice); a letter typed
// with Ctrl, Alt or Meta held is not a shortcut. Shift is examined only where
// an entry asks for it (F fills, Shift-F flips the swap's fit/fill), so Caps
// Lock's capital F fills.
//
// Plain data and pure functions; any thread.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lanternfly::mainwindow {

// What a shortcut does; each names one operation of the main view.
enum class ShortcutAction {
  previousSlide,
  nextSlide,
  toggleSlideVisibility, // V
  toggleInputLock,       // L
  toggleGestures,        // H
  toggleSwap,            // S
  toggleSwapFillMode,    // Shift-F
  toggleFill,            // F
  centerSlide,           // C
  goLive,                // G
  resetSlide,            // R
  toggleModel3DHidden,   // 3
  toggleOrbitMode,       // X
  toggleMirrorPreview,   // M
  // The sessions' keys: in the legend, never bound by the view.
  draw,        // D
  typeCaption, // T
  fingerpaint, // Ctrl
};

// The key as the bindings see it: the toolkit's event reduced to what the
// rules read.
struct ShortcutKeyPress {
  enum class Key { other, left, right };
  Key key = Key::other;
  std::string text; // what the key types, UTF-8; may be empty
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
  bool autoRepeat = false;
};

struct ShortcutEntry {
  enum class Match { leftArrow, rightArrow, characters, sessionKey };
  enum class Shift { any, without, with };

  ShortcutAction action;
  Match match;
  std::string_view characters; // the texts that fire it (Match::characters)
  Shift shift;
  std::string_view keyLabel;    // how the legend writes the key
  std::string_view description; // what the legend says it does
  int legendRow;                // 0 or 1
};

// In the order the view registers its handlers; the legend lists them in
// this order too, row by row.
inline constexpr std::array<ShortcutEntry, 17> shortcutTable{{
    {ShortcutAction::previousSlide, ShortcutEntry::Match::leftArrow, "", ShortcutEntry::Shift::any, "←", "Previous slide", 0},
    {ShortcutAction::nextSlide, ShortcutEntry::Match::rightArrow, "", ShortcutEntry::Shift::any, "→", "Next slide", 0},
    {ShortcutAction::toggleSlideVisibility, ShortcutEntry::Match::characters, "vV", ShortcutEntry::Shift::any, "V", "Show/hide slide", 0},
    {ShortcutAction::toggleInputLock, ShortcutEntry::Match::characters, "lL", ShortcutEntry::Shift::any, "L", "Lock slide", 1},
    {ShortcutAction::toggleGestures, ShortcutEntry::Match::characters, "hH", ShortcutEntry::Shift::any, "H", "Hand gestures", 1},
    {ShortcutAction::toggleSwap, ShortcutEntry::Match::characters, "sS", ShortcutEntry::Shift::any, "S", "Swap", 1},
    {ShortcutAction::toggleSwapFillMode, ShortcutEntry::Match::characters, "fF", ShortcutEntry::Shift::with, "⇧F", "Swap fit/fill", 1},
    {ShortcutAction::toggleFill, ShortcutEntry::Match::characters, "fF", ShortcutEntry::Shift::without, "F", "Fill (twice: full bleed)", 0},
    {ShortcutAction::centerSlide, ShortcutEntry::Match::characters, "cC", ShortcutEntry::Shift::any, "C", "Centre", 0},
    {ShortcutAction::goLive, ShortcutEntry::Match::characters, "gG", ShortcutEntry::Shift::any, "G", "Go live", 0},
    {ShortcutAction::resetSlide, ShortcutEntry::Match::characters, "rR", ShortcutEntry::Shift::any, "R", "Reset", 0},
    {ShortcutAction::toggleModel3DHidden, ShortcutEntry::Match::characters, "3", ShortcutEntry::Shift::any, "3", "Show/hide 3D", 1},
    {ShortcutAction::toggleOrbitMode, ShortcutEntry::Match::characters, "xX", ShortcutEntry::Shift::any, "X", "Orbit 3D", 1},
    {ShortcutAction::toggleMirrorPreview, ShortcutEntry::Match::characters, "mM", ShortcutEntry::Shift::any, "M", "Mirror preview", 1},
    {ShortcutAction::draw, ShortcutEntry::Match::sessionKey, "", ShortcutEntry::Shift::any, "D", "Draw", 0},
    {ShortcutAction::typeCaption, ShortcutEntry::Match::sessionKey, "", ShortcutEntry::Shift::any, "T", "Type", 0},
    {ShortcutAction::fingerpaint, ShortcutEntry::Match::sessionKey, "", ShortcutEntry::Shift::any, "Ctrl", "Fingerpaint", 1},
}};

// The view's binding for `press`, or none when the key is not one of its
// shortcuts (then it passes on).
std::optional<ShortcutAction> shortcutFor(const ShortcutKeyPress& press);

// The entry of `action` (every action has exactly one).
const ShortcutEntry& shortcutEntry(ShortcutAction action);

// The legend's row `row` (0 or 1): "key description" hints in table order,
// joined by three spaces.
std::string legendRowText(int row);

} // namespace lanternfly::mainwindow
