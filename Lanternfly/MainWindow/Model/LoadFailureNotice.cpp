/*
 * Keeps one line of text and, in shown_, the origin that wrote it. Observers on the deck and the
 * queue pass load errors to follow() and source changes to sourceChanged(), while refuse() writes
 * directly. A later failure replaces the line whoever wrote it, but clearing it depends on the
 * origin.
 */
#include "Lanternfly/MainWindow/Model/LoadFailureNotice.h"

#include "Lanternfly/Slides/OnDeckSource.h"
#include "Lanternfly/Slides/SlideDeck.h"

namespace lanternfly::mainwindow {

LoadFailureNotice::LoadFailureNotice(SlideDeck& deck, OnDeckSource& onDeck) : deck_(deck), onDeck_(onDeck) {
  deckSubscription_ = deck_.observe([this](platform::ObservationPhase phase, std::string_view field) {
    if (phase != platform::ObservationPhase::DidChange) return;
    if (field == "loadError") follow(Origin::deck, deck_.loadError());
    else if (field == "source") sourceChanged();
  });
  onDeckSubscription_ = onDeck_.observe([this](platform::ObservationPhase phase, std::string_view field) {
    if (phase != platform::ObservationPhase::DidChange) return;
    if (field == "loadError") follow(Origin::onDeck, onDeck_.loadError());
    else if (field == "source") sourceChanged();
  });
  // An error already there at construction brings no change to observe, so it is picked up here.
  if (deck_.loadError()) follow(Origin::deck, deck_.loadError());
}

LoadFailureNotice::~LoadFailureNotice() {
  deckSubscription_.cancel();
  onDeckSubscription_.cancel();
}

void LoadFailureNotice::refuse(const std::filesystem::path& file, std::string_view reason) {
  shown_ = Origin::refusal;
  text.set("Could not open " + file.filename().string() + ": " + std::string(reason) + ".");
}

void LoadFailureNotice::modelInstalled() {
  sourceChanged();
}

void LoadFailureNotice::follow(Origin origin, const std::optional<std::string>& error) {
  if (error) {
    shown_ = origin;
    text.set(error);
  } else if (shown_ == origin) {
    // Only the origin on show may clear the line: if the deck fails and then the queue, the deck's
    // recovery leaves the queue's message up.
    shown_ = Origin::none;
    text.set(std::nullopt);
  }
}

void LoadFailureNotice::sourceChanged() {
  // Load errors are left to follow(); a refusal has no loadError whose clearing could end it, so
  // it ends here.
  if (shown_ == Origin::refusal) {
    shown_ = Origin::none;
    text.set(std::nullopt);
  }
}

} // namespace lanternfly::mainwindow
