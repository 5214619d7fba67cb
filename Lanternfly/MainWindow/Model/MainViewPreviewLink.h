#pragma once
// Keeps the live preview's inputs on the main view's state: the slide's
// aspect, the input lock (L, or while the setup sheet is up), corner resize
// (a slide texture, shown, outside setup) and orbit mode, which the preview
// gets only while orbit mode is on and a shown model is installed. An orbit
// drag on the preview turns the model through the 3D-model load flow; the
// preview's points (origin bottom left, y up) become the flow's (origin top
// left, y down) here, so a drag downwards pitches the model towards -pi/2.
//
// Main thread only. Everything handed in must outlive the link; the link
// takes its callbacks back from the preview when it goes.

#include <vector>

#include "Lanternfly/MainWindow/Model/MainViewController.h"
#include "Lanternfly/MainWindow/Model/MainViewPorts.h"
#include "Lanternfly/MainWindow/Model/Model3DLoadFlow.h"
#include "Lanternfly/Preview/Model/PreviewController.h"
#include "platform/observation/Subscription.h"

namespace lanternfly::mainwindow {

class MainViewPreviewLink final {
public:
  // `flow` may be null: no orbit.
  MainViewPreviewLink(MainViewController& view, MainViewDeck& deck, preview::PreviewController& preview,
                      Model3DLoadFlow* flow);
  ~MainViewPreviewLink();
  MainViewPreviewLink(const MainViewPreviewLink&) = delete;
  MainViewPreviewLink& operator=(const MainViewPreviewLink&) = delete;

  // Hands the preview every input as it stands now.
  void refresh();

private:
  MainViewController& view_;
  preview::PreviewController& preview_;
  std::vector<platform::Subscription> subscriptions_;
};

} // namespace lanternfly::mainwindow
