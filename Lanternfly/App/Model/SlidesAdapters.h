/*
 * Lets the shell drive the live deck and the on-deck queue through abstract ports while each
 * adapter owns the real object by value. Calls pass straight through to that object, and its
 * events come back through the callbacks set here. Code that needs more than the port offers can
 * reach the object itself.
 */
#pragma once
// The live deck and the on-deck queue behind the shell's ports.
//
// Main thread only, as the objects they own.

#include "Lanternfly/App/Model/AppPorts.h"
#include "Lanternfly/Slides/OnDeckSource.h"
#include "Lanternfly/Slides/SlideDeck.h"

namespace lanternfly::app {

// Holds no state besides the deck, so every answer is the deck's own at the time of the call and
// nothing here can go stale.
class SlideDeckAdapter final : public SlideDeckPort {
public:
  // The deck finds the welcome deck beside the running program. Every
  // argument must outlive the adapter.
  SlideDeckAdapter(platform::MainExecutor& main, platform::Settings& settings, LanternflyAnalytics& analytics);

  // The reference is valid only as long as the adapter, which owns the deck.
  SlideDeck& deck() { return deck_; }
  // The same deck for callers that hold just the port. It is returned as a pointer the caller must
  // not delete.
  SlideDeck* realDeck() override { return &deck_; }

  platform::ImageRef currentTexture() const override { return deck_.currentTexture(); }
  std::optional<DeckSourceInfo> source() const override;
  int currentIndex() const override { return deck_.currentIndex(); }
  bool currentSourceIsWelcome() const override { return deck_.currentSourceIsWelcome(); }
  std::optional<std::string> deckIdentity() const override { return deck_.deckIdentity(); }
  bool pendingTakeCut() const override { return deck_.pendingTakeCut(); }
  void setPendingTakeCut(bool value) override { deck_.setPendingTakeCut(value); }
  bool lastLoadWasSourceSwap() const override { return deck_.lastLoadWasSourceSwap(); }
  void goToSlide(int index, SlideAdvanceTrigger trigger) override { deck_.goToSlide(index, trigger); }
  bool restoreLastDeck() override { return deck_.restoreLastDeck(); }
  bool showWelcomeDeckIfNeeded() override { return deck_.showWelcomeDeckIfNeeded(); }
  bool loadWelcomeDeck() override { return deck_.loadWelcomeDeck(); }
  // Defined in the source file, since the deck's texture callbacks have a different signature; the
  // page and source-cleared callbacks below fit as they are.
  void setOnTextureChanged(std::function<void(const platform::ImageRef&)> callback) override;
  void setOnFirstTextureForSource(std::function<void(const platform::ImageRef&)> callback) override;
  void setOnPageChanged(std::function<void(int)> callback) override { deck_.setOnPageChanged(std::move(callback)); }
  void setOnSourceCleared(std::function<void()> callback) override { deck_.setOnSourceCleared(std::move(callback)); }

private:
  SlideDeck deck_;
};

// The on-deck counterpart: it owns the queue's source and forwards the two callbacks through which
// the shell follows it.
class OnDeckSourceAdapter final : public OnDeckSourcePort {
public:
  explicit OnDeckSourceAdapter(platform::MainExecutor& main) : onDeck_(main) {}

  OnDeckSource& onDeck() { return onDeck_; }
  // Points into this adapter, so it must not be deleted or kept beyond the adapter's life.
  OnDeckSource* realOnDeck() override { return &onDeck_; }

  void setOnTextureChanged(std::function<void(const platform::ImageRef&, bool originTopLeft)> callback) override;
  void setOnSourceChanged(
      std::function<void(std::optional<zeph::WindowSource>, std::optional<std::string> name)> callback) override;

private:
  OnDeckSource onDeck_;
};

} // namespace lanternfly::app
