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
  using Refusal = std::function<void(const std::filesystem::path& file, const std::string& reason)>;
  // Every reference outlives the routes.
  ContentDropRoutes(OnDeckSource& onDeck, SlideDeck& deck, Model3DLoadFlow& model3D, Alert alert,
                    Refusal refusal = {})
      : onDeck_(onDeck), deck_(deck), model3D_(model3D), alert_(std::move(alert)), refusal_(std::move(refusal)) {}

  void loadOnDeckPDF(const std::filesystem::path& file) override { onDeck_.loadPDF(file); }
  void loadLivePDF(const std::filesystem::path& file) override { deck_.loadPDF(file); }
  void loadOnDeckImage(const std::filesystem::path& file) override { onDeck_.loadImage(file); }
  void loadLiveImage(const std::filesystem::path& file) override { deck_.loadImage(file); }
  void requestModel3DLoad(const std::filesystem::path& file) override { model3D_.requestModel3DLoad(file); }
  void showAlert(const std::string& message, const std::string& informativeText) override {
    if (alert_) alert_(message, informativeText);
  }
  void refuse(const std::filesystem::path& file, const std::string& reason) override {
    if (refusal_) refusal_(file, reason);
  }

private:
  OnDeckSource& onDeck_;
  SlideDeck& deck_;
  Model3DLoadFlow& model3D_;
  const Alert alert_;
  const Refusal refusal_;
};

} // namespace lanternfly
