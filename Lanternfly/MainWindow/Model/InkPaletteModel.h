#pragma once
// The row of nine ink swatches: which one is selected (the stored ink's
// palette entry, letter case ignored; none for a foreign text), the texts of
// each, and picking one: the choice is stored under
// "studio.quillmere.Lanternfly.inkColorHex" and handed to the draw controller
// (strokes from then on) and to the type session (the caption's colour).
//
// Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/Settings.h"
#include "shared/Ink/InkColor.h"

namespace lanternfly::mainwindow {

struct InkSwatch {
  InkColor color;
  bool isSelected = false;
  std::string help;               // "Ink color: Red"
  std::string accessibilityLabel; // "Ink color red"
};

// Where a picked colour goes besides the settings. An empty function stands
// for a session the window does not have.
struct InkTargets {
  std::function<void(const std::string& hex)> setStrokeColor;
  std::function<void(SrgbColor color)> setForegroundColor;
};

class InkPaletteModel final {
public:
  static constexpr std::string_view inkColorHexKey = "studio.quillmere.Lanternfly.inkColorHex";

  // `settings` must outlive the model.
  explicit InkPaletteModel(platform::Settings& settings);

  // The stored ink, or the default white when nothing is stored.
  std::string inkColorHex() const;
  // The nine swatches in palette order.
  std::vector<InkSwatch> swatches() const;
  // Stores the colour, then applies it to the draw controller and the caption.
  void selectInk(InkColor color, const InkTargets& targets);

private:
  platform::Settings& settings_;
};

} // namespace lanternfly::mainwindow
