/*
 * Turns slide deck events into frame pump and appearance driver updates. A texture change
 * refreshes the picture and its fill scale, while the first texture of a source also decides where
 * the pane goes. For the welcome deck that is settled at once; for other decks the pump is asked
 * what was saved, and placement waits for its answer. A generation count ties each answer to the
 * texture that asked for it, so a late answer cannot move a newer deck.
 */
#include "Lanternfly/App/Model/DeckHandlers.h"

#include <algorithm>
#include <cmath>

#include "platform/Log.h"

namespace lanternfly::app {

namespace DeckPlacement {

float aspect(float width, float height) { return width / (height < 2.0f ? 1.0f : height); }

// Divides the slide's aspect by the frame's and caps the result at 1. A 1440x1080 slide gives
// 1.333 / 1.778 = 0.75, and a 1920x1080 one gives 1.
float fillScale(float width, float height) {
  const float quotient = aspect(width, height) / canvasAspect;
  // NaN compares false and so falls to 1.
  return quotient < 1.0f ? quotient : 1.0f;
}

// Taller slides get a smaller value: an aspect of 16:9 gives 0.5 - 0.18 - 0.022 = 0.298, and 4:3
// gives 0.238. The floor of 0.01 keeps a zero or negative aspect from dividing by zero or flipping
// the sign.
float takePositionY(float aspect) {
  return 0.5f - 0.64f / (2.0f * std::max(aspect, 0.01f)) - 0.0222222f;
}

} // namespace DeckPlacement

DeckHandlers::DeckHandlers(FramePumpPort& pump, AppearanceDriver& driver, SlideDeckPort& deck,
                           AppNotifications& notifications, platform::MainExecutor& main)
    : pump_(pump), driver_(driver), deck_(deck), notifications_(notifications), main_(main),
      self_(std::make_shared<DeckHandlers*>(this)) {}

bool DeckHandlers::originTopLeft(const SlideDeckPort& deck) {
  const auto source = deck.source();
  return source && source->isWindowCapture && source->originTopLeft;
}

// An empty texture is still handed to the pump, and the fill scale then goes back to 1.
void DeckHandlers::handleDeckTextureChanged(const platform::ImageRef& texture) {
  pump_.setSlideTexture(texture, originTopLeft(deck_));
  const float scale = texture ? DeckPlacement::fillScale(static_cast<float>(texture->width),
                                                          static_cast<float>(texture->height))
                              : 1.0f;
  driver_.setFillScale(scale);
}

void DeckHandlers::handleFirstDeckTexture(const platform::ImageRef& texture) {
  const float a = texture ? DeckPlacement::aspect(static_cast<float>(texture->width), static_cast<float>(texture->height))
                          : DeckPlacement::canvasAspect;
  // Counted before the welcome branch, so showing the welcome deck also outdates an answer still
  // on its way.
  const uint64_t generation = ++generation_;
  platform::Log::get("studio.quillmere.Lanternfly", "App")
      .info("first slide of a new source: {}x{}{}", texture ? texture->width : 0, texture ? texture->height : 0,
            deck_.currentSourceIsWelcome() ? " (welcome deck)" : "");
  if (deck_.currentSourceIsWelcome()) {
    pump_.setDeckIdentity(std::nullopt, nullptr);
    driver_.placeCentered(a, DeckPlacement::canvasAspect, DeckPlacement::welcomeScale, DeckPlacement::welcomeDuration,
                          AppearanceDriver::smootherStep);
    return;
  }
  std::weak_ptr<DeckHandlers*> weak = self_;
  pump_.setDeckIdentity(deck_.deckIdentity(), [weak, generation, a](const RestoredDeck& restored) {
    auto self = weak.lock();
    if (!self || (*self)->generation_ != generation) {
      return;
    }
    (*self)->applyRestored(restored, a);
  });
}

void DeckHandlers::applyRestored(const RestoredDeck& restored, float a) {
  if (restored.currentPage) {
    const int page = *restored.currentPage;
    const auto source = deck_.source();
    const int slideCount = source ? source->slideCount : 0;
    // A saved page may not exist in the deck as it is now: with 10 slides only 0 to 9 pass, and
    // with no source the count is 0, so no page does.
    if (page != deck_.currentIndex() && page >= 0 && page < slideCount) {
      deck_.goToSlide(page, SlideAdvanceTrigger::filmstrip);
    }
  }

  if (deck_.pendingTakeCut()) {
    // Cleared as it is used, so one cut gives one take placement. This branch wins over a saved
    // placement.
    deck_.setPendingTakeCut(false);
    const Float2 position{DeckPlacement::takePositionX, DeckPlacement::takePositionY(a)};
    // Puts the pane at the take position invisible and without animation; the posted step then
    // fades it in where it stands. While the window layer is hidden no reveal is posted.
    driver_.setTransformTarget(OverlayTransform(position, DeckPlacement::takeScale, 0.0f), 0.0);
    if (!pump_.isWindowLayerHidden()) {
      std::weak_ptr<DeckHandlers*> weak = self_;
      main_.post([weak, position] {
        if (auto self = weak.lock()) {
          (*self)->revealTakeCutSlide(position, DeckPlacement::takeScale);
        }
      });
    }
    return;
  }

  if (restored.windowTransform) {
    const OverlayTransform& transform = *restored.windowTransform;
    platform::SettingsValue::Dictionary info;
    info.emplace("isVisible", platform::SettingsValue(transform.visibility > 0.5f));
    notifications_.post(Notifications::restoredVisibility, info);
    driver_.setTransformTarget(transform);
  } else if (!deck_.lastLoadWasSourceSwap()) {
    // Reached when nothing was saved. After a source swap this is skipped, and the pane keeps its
    // current placement.
    driver_.placeUpperRight(a, DeckPlacement::canvasAspect, DeckPlacement::takeScale, DeckPlacement::upperRightPadding,
                            0.0);
  }
}

void DeckHandlers::revealTakeCutSlide(Float2 position, float scale) {
  driver_.setTransformTarget(OverlayTransform(position, scale, 1.0f), DeckPlacement::revealDuration);
}

void DeckHandlers::handleDeckPageChanged(int page) {
  const auto source = deck_.source();
  pump_.setWindowPage(page, source ? source->slideCount : 0);
}

void DeckHandlers::handleDeckSourceCleared() {
  // Makes an answer asked for by the source now gone fail its generation check.
  ++generation_;
  pump_.setDeckIdentity(std::nullopt, nullptr);
}

} // namespace lanternfly::app
