#pragma once
// Keeps the frame pump's slide texture and saved session in step with the
// live deck, and places the slide pane when a deck first shows a page:
// centred for the welcome deck, the take layout after a cut from the on-deck
// panel, the placement saved with the deck, or the upper-right corner.
//
// Main thread only. The pump answers a deck identity with what it restored
// on the main executor; an answer for a first texture that a newer one has
// overtaken is dropped.

#include <memory>

#include "Lanternfly/App/Model/AppNotifications.h"
#include "Lanternfly/App/Model/AppPorts.h"
#include "platform/SerialQueue.h"
#include "shared/Motion/AppearanceDriver.h"

namespace lanternfly::app {

namespace DeckPlacement {
inline constexpr float canvasAspect = 16.0f / 9.0f;
inline constexpr float welcomeScale = 0.65f;
inline constexpr double welcomeDuration = 0.6;
inline constexpr float takePositionX = -0.3075f;
inline constexpr float takeScale = 0.36f;
inline constexpr double revealDuration = 0.16;
inline constexpr float upperRightPadding = 0.0125f;

// The width of a slide of `width` x `height` pixels that fills a 16:9 frame,
// as a fraction of the frame's width: 1 for slides at least as wide as the
// frame, less for narrower ones; a height below 2 counts as 1 and a result
// that is not a number gives 1.
float fillScale(float width, float height);
// Width over height, a height below 2 counting as 1.
float aspect(float width, float height);
// The height of the take layout's pane centre for a slide of `aspect`.
float takePositionY(float aspect);
} // namespace DeckPlacement

class DeckHandlers final {
public:
  // Every argument must outlive the handlers.
  DeckHandlers(FramePumpPort& pump, AppearanceDriver& driver, SlideDeckPort& deck, AppNotifications& notifications,
               platform::MainExecutor& main);
  DeckHandlers(const DeckHandlers&) = delete;
  DeckHandlers& operator=(const DeckHandlers&) = delete;

  void handleDeckTextureChanged(const platform::ImageRef& texture);
  void handleFirstDeckTexture(const platform::ImageRef& texture);
  void handleDeckPageChanged(int page);
  void handleDeckSourceCleared();

  // The deck source's top-left-origin flag (only window captures have one).
  static bool originTopLeft(const SlideDeckPort& deck);

private:
  void applyRestored(const RestoredDeck& restored, float aspect);
  void revealTakeCutSlide(Float2 position, float scale);

  FramePumpPort& pump_;
  AppearanceDriver& driver_;
  SlideDeckPort& deck_;
  AppNotifications& notifications_;
  platform::MainExecutor& main_;
  // Counts first textures and clears; an answer carries the count it was asked under.
  uint64_t generation_ = 0;
  // Work queued on the main executor holds this weakly and does nothing once
  // the handlers are gone.
  const std::shared_ptr<DeckHandlers*> self_;
};

} // namespace lanternfly::app
