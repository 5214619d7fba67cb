// What the live deck shows at start-up and when the guide is asked for: the
// last recorded deck file, or the welcome deck.
#include "Lanternfly/Slides/DeckRecord.h"
#include "Lanternfly/Slides/ImageSlideSource.h"
#include "Lanternfly/Slides/SlideDeck.h"
#include "analytics/AnalyticsEvents.h"
#include "platform/Log.h"
#include "platform/settings/Settings.h"
#include "shared/Slides/PDFSlideSource.h"

namespace lanternfly {

namespace {
const platform::Logger& restoreLog() {
  static const platform::Logger& log = platform::Log::get("studio.quillmere.Lanternfly", "SlideDeck");
  return log;
}
} // namespace

using platform::Log;

bool SlideDeck::restoreLastDeck() {
  std::optional<platform::SettingsValue> record = settings_.value(DeckRecord::settingsKey);
  if (!record) {
    return false;
  }
  const DeckRecord::Resolution resolution = DeckRecord::resolve(*record);
  switch (resolution.status) {
  case DeckRecord::Status::unresolvable:
    restoreLog().info("the last deck is gone from {}; its record is removed", Log::priv(resolution.path.string()));
    settings_.remove(DeckRecord::settingsKey);
    return false;
  case DeckRecord::Status::noAccess:
    // Kept: the file may be readable again at the next start.
    restoreLog().info("the last deck at {} cannot be read now", Log::priv(resolution.path.string()));
    return false;
  case DeckRecord::Status::resolved:
  case DeckRecord::Status::stale:
    break;
  }
  if (ImageSlideSource::hasSupportedExtension(resolution.path)) {
    loadImage(resolution.path);
  } else {
    loadPDF(resolution.path);
  }
  if (resolution.status == DeckRecord::Status::stale) {
    recordFile(resolution.path);
  }
  return true;
}

bool SlideDeck::showWelcomeDeckIfNeeded() {
  if (settings_.boolValue(welcomeShownKey).value_or(false) ||
      settings_.boolValue(firstPinchCompletedKey).value_or(false)) {
    return false;
  }
  return loadWelcomeDeck();
}

bool SlideDeck::loadWelcomeDeck() {
  std::optional<std::filesystem::path> file = welcomeDeck_ ? welcomeDeck_() : std::nullopt;
  if (!file) {
    restoreLog().warning("the welcome deck is not installed");
    return false;
  }
  std::unique_ptr<PDFSlideSource> opened = PDFSlideSource::open(*file, main_);
  if (!opened) {
    return false;
  }
  const int64_t slideCount = opened->slideCount();
  assign("loadError", loadError_, std::optional<std::string>());
  install(std::move(opened), true);
  startOver();
  // Neither the welcome flag nor the deck record: a file deck recorded
  // earlier is still the one restored at the next start.
  trackSourceAdded("pdf", slideCount, true, "pdf");
  return true;
}

} // namespace lanternfly
