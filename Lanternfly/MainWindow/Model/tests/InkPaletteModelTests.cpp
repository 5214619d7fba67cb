/*
 * Exercises the ink palette over settings held in memory. The stored hex string is what decides
 * the selected swatch: the model reads it when asked, so a change made straight in the settings
 * shows at once. Selecting an ink stores its hex and passes the colour on to the stroke and
 * caption targets that are present.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Lanternfly/MainWindow/Model/InkPaletteModel.h"
#include "platform/settings/Settings.h"
#include "platform/settings/MemorySettingsStorage.h"

namespace lanternfly::mainwindow {
namespace {

class InkPaletteTest : public ::testing::Test {
protected:
  // Finds the selection through the swatches, as a view would; no value means that no swatch is
  // marked.
  std::optional<InkColor> selected() const {
    for (const InkSwatch& s : model.swatches()) {
      if (s.isSelected) {
        return s.color;
      }
    }
    return std::nullopt;
  }

  // Declared before the model, which is constructed from it.
  platform::Settings settings{std::make_unique<platform::MemorySettingsStorage>()};
  InkPaletteModel model{settings};
};

TEST_F(InkPaletteTest, StoredHexSelectsItsSwatchInAnyCase) {
  EXPECT_EQ(selected(), InkColor(InkColor::white)) << "nothing stored: the default white";
  settings.set(InkPaletteModel::inkColorHexKey, "#5c8fcce6");
  EXPECT_EQ(selected(), InkColor(InkColor::blue));
  // A stored value that matches no ink selects nothing; the white default is for a missing value
  // only.
  settings.set(InkPaletteModel::inkColorHexKey, "chartreuse");
  EXPECT_EQ(selected(), std::nullopt);
}

TEST_F(InkPaletteTest, SwatchesAreInPaletteOrderWithTheirTexts) {
  const auto swatches = model.swatches();
  ASSERT_EQ(swatches.size(), 9u);
  EXPECT_EQ(swatches.front().help, "Ink color: Red");
  EXPECT_EQ(swatches.front().accessibilityLabel, "Ink color red");
  EXPECT_EQ(swatches.back().help, "Ink color: Black");
  EXPECT_EQ(swatches.back().accessibilityLabel, "Ink color black");
}

// One selection reaches three places: the settings and the stroke target get the hex string, while
// the caption target gets the colour as fractions, E5 becoming 229 / 255, with alpha as the fourth
// pair.
TEST_F(InkPaletteTest, SelectInkStoresAndAppliesToTheSessionsThereAre) {
  std::vector<std::string> strokes;
  std::vector<SrgbColor> captions;
  const InkTargets both{[&](const std::string& hex) { strokes.push_back(hex); },
                        [&](SrgbColor c) { captions.push_back(c); }};
  model.selectInk(InkColor::red, both);
  EXPECT_EQ(settings.string(InkPaletteModel::inkColorHexKey), "#E55B5BE6");
  EXPECT_EQ(strokes, std::vector<std::string>{"#E55B5BE6"});
  ASSERT_EQ(captions.size(), 1u);
  // #E55B5BE6 is E5, 5B, 5B at E6.
  EXPECT_DOUBLE_EQ(captions[0].red, 0xE5 / 255.0);
  EXPECT_DOUBLE_EQ(captions[0].green, 0x5B / 255.0);
  EXPECT_DOUBLE_EQ(captions[0].blue, 0x5B / 255.0);
  EXPECT_DOUBLE_EQ(captions[0].alpha, 0xE6 / 255.0);

  // Both callbacks are empty here, and calling an empty std::function throws, so each must be
  // checked before use.
  model.selectInk(InkColor::black, InkTargets{}); // no sessions: only stored
  EXPECT_EQ(settings.string(InkPaletteModel::inkColorHexKey), "#1A1A1AE6");
  // Still the one stroke from the red selection.
  EXPECT_EQ(strokes.size(), 1u);
  EXPECT_EQ(selected(), InkColor(InkColor::black));
}

} // namespace
} // namespace lanternfly::mainwindow
