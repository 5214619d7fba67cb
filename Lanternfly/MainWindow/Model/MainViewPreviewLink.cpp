/*
 * Recomputes all four preview inputs through refresh() whenever an observed value or the deck
 * changes, without tracking which one changed. Orbit drags go the other way, from the preview into
 * the load flow. The constructor ends with a refresh() of its own, so the preview does not wait
 * for a first change.
 */
#include "Lanternfly/MainWindow/Model/MainViewPreviewLink.h"

namespace lanternfly::mainwindow {

MainViewPreviewLink::MainViewPreviewLink(MainViewController& view, MainViewDeck& deck,
                                         preview::PreviewController& preview, Model3DLoadFlow* flow)
    : view_(view), preview_(preview) {
  if (flow) {
    preview_.setOnOrbit([flow](preview::PreviewPoint point, preview::PreviewSize size) {
      // Only y is flipped: in a preview 400 high, a point at y 300 arrives as 100.
      flow->orbitModel3D(point.x, size.height - point.y, size.width, size.height);
    });
    preview_.setOnOrbitEnded([flow] { flow->endModel3DOrbit(); });
  }
  auto follow = [this](const auto&...) { refresh(); };
  subscriptions_.push_back(view_.inputLocked.observe(follow));
  subscriptions_.push_back(view_.isSetupModeActive.observe(follow));
  subscriptions_.push_back(view_.isSlideVisible.observe(follow));
  subscriptions_.push_back(view_.observeModel3D(follow));
  subscriptions_.push_back(deck.observe(follow));
  refresh();
}

MainViewPreviewLink::~MainViewPreviewLink() {
  // Observers go first, so no later change can call refresh() on a link being destroyed.
  subscriptions_.clear();
  preview_.setOnOrbit(nullptr);
  preview_.setOnOrbitEnded(nullptr);
}

void MainViewPreviewLink::refresh() {
  preview_.setSlideAspect(view_.slideAspect());
  preview_.setInputLocked(view_.inputLocked.get() || view_.isSetupModeActive.get());
  preview_.setCornerResizeEnabled(view_.cornerResizeEnabled());
  preview_.setOrbitModeActive(view_.isOrbitEffective());
}

} // namespace lanternfly::mainwindow
