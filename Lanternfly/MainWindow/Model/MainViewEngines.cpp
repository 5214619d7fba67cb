#include "Lanternfly/MainWindow/Model/MainViewEngines.h"

#include "Lanternfly/FramePump/FramePump.h"
#include "Lanternfly/Slides/OnDeckSource.h"
#include "Lanternfly/Slides/SlideDeck.h"

namespace lanternfly::mainwindow {

void FramePumpForMainView::setWindowLayerHidden(bool hidden) {
  if (pump_) {
    pump_->setWindowLayerHidden(hidden);
  }
}

bool FramePumpForMainView::isWindowLayerHidden() const { return pump_ && pump_->isWindowLayerHidden(); }

void FramePumpForMainView::setMirrorPreview(bool mirrored) {
  if (pump_) {
    pump_->setMirrorPreview(mirrored);
  }
}

void FramePumpForMainView::setTuning(const VisionOSTuning& tuning) {
  if (pump_) {
    pump_->setTuning(tuning);
  }
}

bool SlideDeckForMainView::hasSource() const { return deck_ && deck_->source() != nullptr; }

platform::ImageRef SlideDeckForMainView::currentTexture() const {
  return deck_ ? deck_->currentTexture() : platform::ImageRef();
}

void SlideDeckForMainView::previousSlide() {
  if (deck_) {
    deck_->previousSlide(SlideAdvanceTrigger::keyboard);
  }
}

void SlideDeckForMainView::nextSlide() {
  if (deck_) {
    deck_->nextSlide(SlideAdvanceTrigger::keyboard);
  }
}

bool SlideDeckForMainView::loadWelcomeDeck() { return deck_ && deck_->loadWelcomeDeck(); }

void SlideDeckForMainView::commitTake(TakenSource taken) {
  if (!deck_) {
    return;
  }
  deck_->markPendingTakeCut();
  deck_->adopt(std::move(taken.source), std::move(taken.texture), std::move(taken.file));
}

std::optional<TakenSource> OnDeckForMainView::takeSource() {
  if (!onDeck_) {
    return std::nullopt;
  }
  TakenSource taken;
  taken.texture = onDeck_->currentTexture();
  taken.file = onDeck_->filePath();
  taken.source = onDeck_->takeSource();
  if (!taken.source) {
    return std::nullopt;
  }
  return taken;
}

} // namespace lanternfly::mainwindow
