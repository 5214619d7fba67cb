/*
 * Turns deck state and chosen files into what the panels row displays and does. Each function
 * works from its arguments alone and keeps nothing between calls, so they can be called in any
 * order. The live texts and controls branch on whether the source is a window, and file routing
 * goes by the extension, not the content.
 */
#include "Lanternfly/MainWindow/Model/PanelsModel.h"

#include <algorithm>
#include <cctype>

#include "Lanternfly/Slides/BundleFlipOverrides.h"
#include "Lanternfly/Slides/ImageSlideSource.h"
#include "shared/Slides/WindowCaptureSlideSource.h"

namespace lanternfly::mainwindow {

PanelKind choosePanel(bool onDeckHasSource, bool liveDeckHasSource) {
  // On deck wins even while the live deck also has a source.
  if (onDeckHasSource) {
    return PanelKind::onDeck;
  }
  return liveDeckHasSource ? PanelKind::live : PanelKind::empty;
}

std::string panelTitle(const std::optional<std::string>& displayName) {
  return displayName ? *displayName : std::string("Untitled");
}

bool thumbnailIsFlipped(const SlideSource* source, const BundleFlipOverrides& overrides) {
  // The cast gives null for a null source too, so an empty slot counts as upright.
  const auto* window = dynamic_cast<const WindowCaptureSlideSource*>(source);
  if (window == nullptr) {
    return false;
  }
  return overrides.override(window->capturedBundleIdentifier().value_or(std::string())).value_or(false);
}

std::string liveStatusText(const LiveDeckState& state) {
  if (state.isWindowSource) {
    return state.windowClosed ? "Shared window was closed" : "Live window share";
  }
  // The index counts from zero: currentIndex 2 with slideCount 12 reads "Slide 3 of 12".
  return "Slide " + std::to_string(state.currentIndex + 1) + " of " + std::to_string(state.slideCount);
}

LiveControls liveControls(const LiveDeckState& state) {
  LiveControls controls;
  controls.showsChevrons = !state.isWindowSource;
  controls.previousEnabled = state.currentIndex > 0;
  controls.nextEnabled = state.canGoNext;
  controls.windowButtonTitle = state.isWindowSource ? "Switch window\u2026" : "Choose window\u2026";
  controls.windowButtonTooltip =
      state.isWindowSource ? "Capture a different window\u2026" : "Capture a window for a live share";
  return controls;
}

ChosenFileRoute routeChosenFile(const std::filesystem::path& file, bool shiftHeld) {
  // extension() keeps the dot: "Talk.PDF" gives ".PDF", then "PDF", then "pdf".
  std::string ext = file.extension().string();
  if (!ext.empty()) {
    ext.erase(0, 1);
  }
  // Taken as unsigned char because tolower is undefined for negative values, which non-ASCII bytes
  // can be.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "pdf") {
    return shiftHeld ? ChosenFileRoute::livePDF : ChosenFileRoute::onDeckPDF;
  }
  if (ImageSlideSource::supportedExtensions().contains(ext)) {
    return shiftHeld ? ChosenFileRoute::liveImage : ChosenFileRoute::onDeckImage;
  }
  return ChosenFileRoute::ignored;
}

} // namespace lanternfly::mainwindow
