/*
 * Keeps the ink choice in the settings alone, so swatches() works out the selection afresh from
 * the stored text and selectInk() writes there before telling the targets.
 */
#include "Lanternfly/MainWindow/Model/InkPaletteModel.h"

namespace lanternfly::mainwindow {

InkPaletteModel::InkPaletteModel(platform::Settings& settings) : settings_(settings) {}

std::string InkPaletteModel::inkColorHex() const {
  return settings_.string(inkColorHexKey).value_or(std::string(InkColor::defaultHex));
}

std::vector<InkSwatch> InkPaletteModel::swatches() const {
  // A stored text outside the palette gives no match, and an empty optional equals no colour, so
  // no swatch is selected.
  const std::optional<InkColor> selected = InkColor::match(inkColorHex());
  std::vector<InkSwatch> result;
  for (const InkColor color : InkColor::palette()) {
    std::string name(color.rawValue());
    std::string capitalised = name;
    if (!capitalised.empty()) {
      // Shifts a lower-case ASCII letter to upper case, 'r' to 'R'; the palette's names must start
      // with one.
      capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
    }
    result.push_back({color, selected == color, "Ink color: " + capitalised, "Ink color " + name});
  }
  return result;
}

void InkPaletteModel::selectInk(InkColor color, const InkTargets& targets) {
  const std::string hex(color.hex());
  settings_.set(inkColorHexKey, hex);
  if (targets.setStrokeColor) {
    targets.setStrokeColor(hex);
  }
  if (targets.setForegroundColor) {
    targets.setForegroundColor(color.color());
  }
}

} // namespace lanternfly::mainwindow
