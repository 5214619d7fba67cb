#pragma once
// The panels row under the preview: which panel the slot shows (what is
// queued on deck, else what is live, else the empty state), the texts of
// the On Deck and Live panels, whether a thumbnail is drawn upside down, and
// where a file picked in the chooser goes.
//
// Pure functions over values; main thread in the application.

#include <filesystem>
#include <optional>
#include <string>

namespace lanternfly {
class BundleFlipOverrides;
class SlideSource;
} // namespace lanternfly

namespace lanternfly::mainwindow {

enum class PanelKind { onDeck, live, empty };

PanelKind choosePanel(bool onDeckHasSource, bool liveDeckHasSource);

// The source's name, or "Untitled" without one.
std::string panelTitle(const std::optional<std::string>& displayName);

// A captured window is drawn upside down only when the presenter stored that
// choice for its application (under "" when it has none); every other
// source, and a capture without a stored choice, is drawn upright.
bool thumbnailIsFlipped(const SlideSource* source, const BundleFlipOverrides& overrides);

inline constexpr const char* onDeckNote = "Queued, not on air yet.";
inline constexpr const char* goLiveTitle = "Go Live";
inline constexpr const char* goLiveTooltip = "Cut On Deck to Live (G)";
inline constexpr const char* clearOnDeckTooltip = "Clear On Deck";
inline constexpr const char* clearLiveTooltip = "Clear Live (camera only)";

// What the Live panel shows of the live deck.
struct LiveDeckState {
  bool isWindowSource = false;
  int currentIndex = 0;
  int slideCount = 0; // 0 without a source
  bool canGoNext = false;
  bool windowClosed = false; // the shared window went away (its last frame stays)
};

struct LiveControls {
  bool showsChevrons = false; // none for a window share
  bool previousEnabled = false;
  bool nextEnabled = false;
  std::string windowButtonTitle;
  std::string windowButtonTooltip;
};

// "Live window share" ("Shared window was closed" once it has gone), or
// "Slide 3 of 12".
std::string liveStatusText(const LiveDeckState& state);
LiveControls liveControls(const LiveDeckState& state);

// Where a file picked in the chooser goes: a PDF or an image of the image
// slide source's kinds, on deck or (Shift held when the chooser closed)
// straight to the live deck; anything else is ignored.
enum class ChosenFileRoute { ignored, onDeckPDF, onDeckImage, livePDF, liveImage };
ChosenFileRoute routeChosenFile(const std::filesystem::path& file, bool shiftHeld);

} // namespace lanternfly::mainwindow
