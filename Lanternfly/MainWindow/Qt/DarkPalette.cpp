/*
 * Builds the palette in two steps: a constructor fills every role from two base colours, then a
 * loop sets the chosen roles for each colour group. Active and Inactive get equal colours there,
 * so these roles don't change when a window loses focus. Disabled differs in most of its text
 * colours and in the highlight.
 */
#include "Lanternfly/MainWindow/Qt/DarkPalette.h"

#include <QColor>

#include "Lanternfly/MainWindow/Qt/SymbolIcons.h"

namespace lanternfly::mainwindow {

QPalette darkPalette() {
  const QColor window(0x1c, 0x1c, 0x1e);
  const QColor button(0x3a, 0x3a, 0x3c);
  // The two-colour constructor derives the bevel shades (light, mid, dark,
  // shadow) for every group; the text colours are set over them.
  QPalette dark(button, window);
  // The three text strengths differ mainly in alpha: 235, 153 and 77 of 255 are about 92, 60 and
  // 30 %.
  const QColor text(255, 255, 255, 235);
  const QColor secondary(235, 235, 245, 153);
  const QColor disabled(235, 235, 245, 77);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool off = group == QPalette::Disabled;
    dark.setColor(group, QPalette::Window, window);
    dark.setColor(group, QPalette::WindowText, off ? disabled : text);
    dark.setColor(group, QPalette::Text, off ? disabled : text);
    dark.setColor(group, QPalette::ButtonText, off ? disabled : text);
    dark.setColor(group, QPalette::Button, button);
    dark.setColor(group, QPalette::Base, QColor(0x2c, 0x2c, 0x2e));
    dark.setColor(group, QPalette::AlternateBase, QColor(0x32, 0x32, 0x34));
    dark.setColor(group, QPalette::ToolTipBase, QColor(0x2c, 0x2c, 0x2e));
    // Tooltip text keeps full strength even in the disabled group.
    dark.setColor(group, QPalette::ToolTipText, text);
    dark.setColor(group, QPalette::PlaceholderText, off ? disabled : secondary);
    dark.setColor(group, QPalette::BrightText, QColor(255, 69, 58));
    // A selection in a disabled view turns grey, so the accent colour marks only views that can be
    // used.
    dark.setColor(group, QPalette::Highlight, off ? QColor(0x48, 0x48, 0x4a) : accentColor());
    dark.setColor(group, QPalette::HighlightedText, off ? disabled : QColor(255, 255, 255));
    dark.setColor(group, QPalette::Link, QColor(0x40, 0x9c, 0xff));
  }
  return dark;
}

} // namespace lanternfly::mainwindow
