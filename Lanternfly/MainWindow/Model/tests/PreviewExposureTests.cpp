// What the window system says of the main window, and what the preview's
// maker hears.

#include <gtest/gtest.h>

#include <vector>

#include "Lanternfly/MainWindow/Model/PreviewExposure.h"

namespace lanternfly::mainwindow {
namespace {

using Window = PreviewExposure::Window;

// One PreviewExposure lives through all the steps, so their order matters: each result depends on
// what was told before. The window's flags read shown, minimised, exposed, and the preview counts
// as seen for true, false, true alone. The first update reports even a false; later ones report
// changes, so a repaint that leaves the answer at true tells nothing.
TEST(PreviewExposureTest, ThePreviewIsMadeOnlyWhileSomeOfTheWindowIsOnScreen) {
  struct Step {
    const char* what;
    Window window;
    std::vector<bool> told; // what this step tells
  };
  const std::vector<Step> steps = {
      {"shown, not yet mapped", {true, false, false}, {false}},
      {"exposed", {true, false, true}, {true}},
      {"a repaint's expose", {true, false, true}, {}},
      {"minimised (still exposed for a moment)", {true, true, true}, {false}},
      {"minimised and unmapped", {true, true, false}, {}},
      {"restored, mapped again", {true, false, true}, {true}},
      {"fully covered by another window", {true, false, false}, {false}},
      {"partly uncovered", {true, false, true}, {true}},
      {"hidden (closed to the tray)", {false, false, true}, {false}},
      {"shown again", {true, false, true}, {true}},
  };
  std::vector<bool> told;
  PreviewExposure exposure([&told](bool seen) { told.push_back(seen); });
  for (const Step& step : steps) {
    // Emptied before each update, so an empty expected list proves silence in that step.
    told.clear();
    exposure.update(step.window);
    EXPECT_EQ(told, step.told) << step.what;
  }
}

} // namespace
} // namespace lanternfly::mainwindow
