// The key table: which press is which shortcut, and what the legend says.

#include <gtest/gtest.h>

#include <set>

#include "Lanternfly/MainWindow/Model/ShortcutKeys.h"

namespace lanternfly::mainwindow {
namespace {

using Key = ShortcutKeyPress::Key;

// A press that carries text and leaves the key and modifiers at their defaults, as plain typing
// would.
ShortcutKeyPress letter(std::string text) {
  ShortcutKeyPress press;
  press.text = std::move(text);
  return press;
}

TEST(ShortcutKeys, PressesMapToTheirActions) {
  struct Case {
    const char* what;
    ShortcutKeyPress press;
    std::optional<ShortcutAction> expected;
  };
  // Takes the press by value, changes that copy and returns it, so a modifier can be set by name
  // inside the table.
  auto with = [](ShortcutKeyPress press, auto change) {
    change(press);
    return press;
  };
  // Arrows are matched by key and still step with Ctrl held or on auto-repeat. Letters are matched
  // by their text and are refused with Ctrl, Alt, Meta or auto-repeat, so holding v does not
  // flicker the slide. For F the Shift flag decides and not the letter's case: with Caps Lock on,
  // a plain press types "F" and still fills, while Shift types "f" and switches the fill mode. The
  // text must be exactly one known character, so "vv", "" and "é" map to nothing.
  const Case cases[] = {
      {"left arrow", {Key::left, "", false, false, false, false, false}, ShortcutAction::previousSlide},
      {"right arrow repeats", {Key::right, "", false, false, false, false, true}, ShortcutAction::nextSlide},
      {"arrow with Ctrl still steps", {Key::right, "", false, true, false, false, false}, ShortcutAction::nextSlide},
      {"v", letter("v"), ShortcutAction::toggleSlideVisibility},
      {"Shift+V", with(letter("V"), [](auto& p) { p.shift = true; }), ShortcutAction::toggleSlideVisibility},
      {"v auto-repeat", with(letter("v"), [](auto& p) { p.autoRepeat = true; }), std::nullopt},
      {"Ctrl+V", with(letter("v"), [](auto& p) { p.ctrl = true; }), std::nullopt},
      {"Alt+M", with(letter("m"), [](auto& p) { p.alt = true; }), std::nullopt},
      {"Meta+G", with(letter("g"), [](auto& p) { p.meta = true; }), std::nullopt},
      {"f", letter("f"), ShortcutAction::toggleFill},
      {"Caps Lock F (no Shift) fills", letter("F"), ShortcutAction::toggleFill},
      {"Shift+F", with(letter("F"), [](auto& p) { p.shift = true; }), ShortcutAction::toggleSwapFillMode},
      {"Shift with Caps Lock types f", with(letter("f"), [](auto& p) { p.shift = true; }),
       ShortcutAction::toggleSwapFillMode},
      {"l", letter("l"), ShortcutAction::toggleInputLock},
      {"h", letter("h"), ShortcutAction::toggleGestures},
      {"s", letter("s"), ShortcutAction::toggleSwap},
      {"c", letter("c"), ShortcutAction::centerSlide},
      {"g", letter("g"), ShortcutAction::goLive},
      {"r", letter("r"), ShortcutAction::resetSlide},
      {"3", letter("3"), ShortcutAction::toggleModel3DHidden},
      {"Shift+3 types #", with(letter("#"), [](auto& p) { p.shift = true; }), std::nullopt},
      {"x", letter("x"), ShortcutAction::toggleOrbitMode},
      {"M", letter("M"), ShortcutAction::toggleMirrorPreview},
      {"d is the draw session's", letter("d"), std::nullopt},
      {"t is the caption session's", letter("t"), std::nullopt},
      {"two letters typed at once", letter("vv"), std::nullopt},
      {"no text", letter(""), std::nullopt},
      {"non-ASCII", letter("é"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortcutFor(c.press), c.expected) << c.what;
  }
}

TEST(ShortcutKeys, EveryActionHasOneEntryAndTheLegendListsThemAll) {
  std::set<ShortcutAction> seen;
  for (const auto& entry : shortcutTable) {
    // insert reports false for an action already in the set, which catches a second entry for the
    // same action.
    EXPECT_TRUE(seen.insert(entry.action).second) << entry.keyLabel;
    // Comparing addresses shows that the lookup returns the table's own element rather than an
    // equal copy.
    EXPECT_EQ(&shortcutEntry(entry.action), &entry);
  }
  // The newline keeps the rows apart, so a label ending one row and a description opening the next
  // cannot pass as an entry.
  const std::string rows = legendRowText(0) + "\n" + legendRowText(1);
  for (const auto& entry : shortcutTable) {
    EXPECT_NE(rows.find(std::string(entry.keyLabel) + " " + std::string(entry.description)), std::string::npos)
        << entry.keyLabel;
  }
  // rfind with position 0 can match at the very start alone, which makes this a "starts with"
  // check on the first row.
  EXPECT_EQ(legendRowText(0).rfind("← Previous slide   → Next slide", 0), 0u) << legendRowText(0);
}

} // namespace
} // namespace lanternfly::mainwindow
