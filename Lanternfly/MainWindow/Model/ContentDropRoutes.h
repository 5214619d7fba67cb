#pragma once
// The application's receivers of a routed drop: the on-deck source, the live
// deck, the 3D-model load flow, and an alert shown by the widget layer.
//
// Thread contract: main thread only.

#include <functional>
#include <memory>
#include <string>

#include "Lanternfly/MainWindow/Model/DropRouter.h"
#include "Lanternfly/MainWindow/Model/Model3DLoadFlow.h"
#include "Lanternfly/Slides/OnDeckSource.h"
#include "Lanternfly/Slides/SlideDeck.h"

namespace lanternfly {

class ContentDropRoutes final : public DropRoutes {
public:
  using Alert = std::function<void(const std::string& message, const std::string& informativeText)>;
  // Every reference outlives the routes.
  ContentDropRoutes(OnDeckSource& onDeck, SlideDeck& deck, Model3DLoadFlow& model3D, Alert alert)
      : onDeck_(onDeck), deck_(deck), model3D_(model3D), alert_(std::move(alert)) {}

  void loadOnDeckPDF(const std::filesystem::path& file) override { onDeck_.loadPDF(file); }
  void loadLivePDF(const std::filesystem::path& file) override { deck_.loadPDF(file); }
  void loadOnDeckImage(const std::filesystem::path& file) override { onDeck_.loadImage(file); }
  void loadLiveImage(const std::filesystem::path& file) override { deck_.loadImage(file); }
  void requestModel3DLoad(const std::filesystem::path& file) override { model3D_.requestModel3DLoad(file); }
  void showAlert(const std::string& message, const std::string& informativeText) override {
    if (alert_) alert_(message, informativeText);
  }

private:
  OnDeckSource& onDeck_;
  SlideDeck& deck_;
  Model3DLoadFlow& model3D_;
  const Alert alert_;
};

} // namespace lanternfly
