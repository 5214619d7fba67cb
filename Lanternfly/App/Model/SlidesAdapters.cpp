/*
 * Turns the deck's own source and texture callbacks into the forms the shell's ports use. The
 * source is reduced to a small value, and the deck's callbacks are wrapped because they pass the
 * texture by value where the port takes a reference. The on-deck callbacks need no wrapping and
 * are moved straight through.
 */
#include "Lanternfly/App/Model/SlidesAdapters.h"

#include "Lanternfly/Slides/WelcomeDeck.h"
#include "shared/Slides/CaptureSlideSource.h"

namespace lanternfly::app {

// The deck gets a callable rather than a ready-made welcome deck, so the lookup happens when the
// deck calls it.
SlideDeckAdapter::SlideDeckAdapter(platform::MainExecutor& main, platform::Settings& settings,
                                   LanternflyAnalytics& analytics)
    : deck_(main, settings, analytics, [] { return WelcomeDeck::installed(); }) {}

std::optional<DeckSourceInfo> SlideDeckAdapter::source() const {
  const auto& source = deck_.source();
  if (!source) {
    return std::nullopt;
  }
  DeckSourceInfo info;
  info.slideCount = source->slideCount();
  // Only a captured window carries an origin flag. For every other kind of source both fields keep
  // the defaults of DeckSourceInfo.
  if (const auto* capture = dynamic_cast<const CaptureSlideSource*>(source.get())) {
    info.isWindowCapture = true;
    info.originTopLeft = capture->originTopLeft();
  }
  return info;
}

void SlideDeckAdapter::setOnTextureChanged(std::function<void(const platform::ImageRef&)> callback) {
  // The wrapper given to the deck is never empty, even when the caller passes an empty callback;
  // the test inside makes that case do nothing.
  deck_.setOnTextureChanged([callback = std::move(callback)](platform::ImageRef texture) {
    if (callback) {
      callback(texture);
    }
  });
}

void SlideDeckAdapter::setOnFirstTextureForSource(std::function<void(const platform::ImageRef&)> callback) {
  deck_.setOnFirstTextureForSource([callback = std::move(callback)](platform::ImageRef texture) {
    if (callback) {
      callback(texture);
    }
  });
}

void OnDeckSourceAdapter::setOnTextureChanged(
    std::function<void(const platform::ImageRef&, bool originTopLeft)> callback) {
  onDeck_.setOnTextureChanged(std::move(callback));
}

void OnDeckSourceAdapter::setOnSourceChanged(
    std::function<void(std::optional<zeph::WindowSource>, std::optional<std::string> name)> callback) {
  onDeck_.setOnSourceChanged(std::move(callback));
}

} // namespace lanternfly::app
