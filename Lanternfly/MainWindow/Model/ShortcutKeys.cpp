/*
 * Answers key presses and legend queries by walking the shortcut table from the top. A press gets
 * the first entry that matches, so entries sharing a letter must differ in their Shift rule. The
 * legend filters the same entries by row.
 */
#include "Lanternfly/MainWindow/Model/ShortcutKeys.h"

#include <stdexcept>

namespace lanternfly::mainwindow {

namespace {

bool shiftMatches(ShortcutEntry::Shift rule, bool shift) {
  switch (rule) {
  case ShortcutEntry::Shift::any:
    return true;
  case ShortcutEntry::Shift::without:
    return !shift;
  case ShortcutEntry::Shift::with:
    return shift;
  }
  return false;
}

// One character of the entry's set, typed alone.
bool typesOneOf(std::string_view characters, const std::string& text) {
  // Size counts bytes, so a UTF-8 character of two or more bytes never matches.
  return text.size() == 1 && characters.find(text[0]) != std::string_view::npos;
}

} // namespace

std::optional<ShortcutAction> shortcutFor(const ShortcutKeyPress& press) {
  for (const auto& entry : shortcutTable) {
    switch (entry.match) {
    case ShortcutEntry::Match::leftArrow:
      if (press.key == ShortcutKeyPress::Key::left) {
        return entry.action;
      }
      break;
    case ShortcutEntry::Match::rightArrow:
      if (press.key == ShortcutKeyPress::Key::right) {
        return entry.action;
      }
      break;
    case ShortcutEntry::Match::characters:
      // This break leaves the switch, not the loop, so the remaining entries are still tried.
      if (press.autoRepeat || press.ctrl || press.alt || press.meta) {
        break;
      }
      // Caps Lock's "F" comes without Shift: the swap entry refuses it and the later fill entry
      // takes it.
      if (typesOneOf(entry.characters, press.text) && shiftMatches(entry.shift, press.shift)) {
        return entry.action;
      }
      break;
    case ShortcutEntry::Match::sessionKey:
      break;
    }
  }
  return std::nullopt;
}

const ShortcutEntry& shortcutEntry(ShortcutAction action) {
  for (const auto& entry : shortcutTable) {
    if (entry.action == action) {
      return entry;
    }
  }
  // Reached only if an action was added without its table row.
  throw std::logic_error("shortcut action without a table entry");
}

std::string legendRowText(int row) {
  std::string text;
  for (const auto& entry : shortcutTable) {
    if (entry.legendRow != row) {
      continue;
    }
    if (!text.empty()) {
      text += "   ";
    }
    text += entry.keyLabel;
    text += ' ';
    text += entry.description;
  }
  return text;
}

} // namespace lanternfly::mainwindow
