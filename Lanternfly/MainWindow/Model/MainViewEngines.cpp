/*
 * Forwards the main view's port calls to the frame pump, the live deck and the on-deck queue
 * through pointers the adapters do not own. Most calls pass straight through; the pinch lock, the
 * source key and the take need some assembly. A take crosses two adapters: one packs the source
 * with its texture and file, and the other later hands that bundle to the live deck.
 */
#include "Lanternfly/MainWindow/Model/MainViewEngines.h"

#include "Lanternfly/FramePump/FramePump.h"
#include "Lanternfly/Slides/OnDeckSource.h"
#include "Lanternfly/Slides/SlideDeck.h"
#include "shared/Tracking/Model3DPinchAdapter.h"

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

bool FramePumpForMainView::hasModel3D() const { return pump_ && pump_->hasModel3DBound(); }

void FramePumpForMainView::setTrackingConfig(const TrackingConfig& config) {
  if (pump_) {
    pump_->setTrackingConfig(config);
  }
}

void FramePumpForMainView::setModel3DLightingConfig(const Model3DLightingConfig& config) {
  if (pump_) {
    pump_->model3D().setModel3DLightingConfig(config);
  }
}

void FramePumpForMainView::refreshModel3DLighting() {
  if (pump_) {
    pump_->model3D().refreshModel3DLighting();
  }
}

void FramePumpForMainView::applySpatialCompositingConfig(const SpatialCompositingConfig& config) {
  if (pump_) {
    pump_->model3D().applySpatialCompositingConfig(config);
  }
}

void FramePumpForMainView::setPinchLocked(bool locked) {
  if (!pump_) {
    return;
  }
  // The slide and the 3D model have separate pinch handlers, so both must get the lock or one
  // would still react. The model's adapter can be absent.
  pump_->pinchController().setLocked(locked);
  if (Model3DPinchAdapter* adapter = pump_->model3D().model3DPinchAdapter()) {
    adapter->setLocked(locked);
  }
}

void FramePumpForMainView::setOnHandGesture(std::function<void()> callback) {
  if (!pump_) {
    return;
  }
  // An empty callback is passed on as null instead of being wrapped, because the wrapper would
  // call an empty std::function and throw.
  if (!callback) {
    pump_->setOnHandGesture(nullptr);
    return;
  }
  pump_->setOnHandGesture([callback = std::move(callback)](HandGestureRecognizer::Event) { callback(); });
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
  // The mark is set before adopt so that it is already in place when the new source arrives.
  deck_->markPendingTakeCut();
  deck_->adopt(std::move(taken.source), std::move(taken.texture), std::move(taken.file));
}

std::string SlideDeckForMainView::sourceKey() const {
  if (!deck_ || !deck_->source()) {
    return {};
  }
  // value_or evaluates its argument even when the deck has an identity, so the source must be
  // known to be non-null before this line.
  return deck_->deckIdentity().value_or(deck_->source()->id().text());
}

bool SlideDeckForMainView::currentSourceIsWelcome() const { return deck_ && deck_->currentSourceIsWelcome(); }

int SlideDeckForMainView::slideCount() const { return deck_ && deck_->source() ? deck_->source()->slideCount() : 0; }

platform::Subscription SlideDeckForMainView::observe(std::function<void()> changed) {
  if (!deck_) {
    return {};
  }
  // The notification's arguments are dropped, so a listener has to read the state it needs again.
  return deck_->observe([changed = std::move(changed)](const auto&...) { changed(); });
}

std::optional<TakenSource> OnDeckForMainView::takeSource() {
  if (!onDeck_) {
    return std::nullopt;
  }
  TakenSource taken;
  // Texture and file are read while the source is still on deck, since they may not outlast its
  // removal. If no source comes out, they are discarded with the bundle.
  taken.texture = onDeck_->currentTexture();
  taken.file = onDeck_->filePath();
  taken.source = onDeck_->takeSource();
  if (!taken.source) {
    return std::nullopt;
  }
  return taken;
}

} // namespace lanternfly::mainwindow
