#pragma once
// The panels row's card for an installed 3D model: a 64 x 64 tile with a
// cube (filled while shown, outlined while hidden) and a remove button in
// its corner, then the model's name and a status line. It reads the load
// flow's model state and holds none of its own.
//
// Thread contract: GUI thread only.

#include <QWidget>

#include <memory>

#include "Lanternfly/MainWindow/Model/Model3DLoadFlow.h"
#include "platform/observation/Subscription.h"

class QLabel;
class QToolButton;

namespace lanternfly {

class MiddleElidedLabel;

class Model3DCard final : public QWidget {
  Q_OBJECT

public:
  static constexpr int tileSide = 64;
  static constexpr int textColumnWidth = 140;

  explicit Model3DCard(std::shared_ptr<Model3DLoadFlow> flow, QWidget* parent = nullptr);
  ~Model3DCard() override;

  // Texts as shown (for the row and for tests).
  QString title() const;
  QString status() const;
  bool showsHiddenIcon() const { return hiddenIcon_; }

private:
  void refresh(const Model3DModelState& state);

  const std::shared_ptr<Model3DLoadFlow> flow_;
  platform::Subscription subscription_;
  QWidget* tile_ = nullptr;
  QToolButton* remove_ = nullptr;
  MiddleElidedLabel* title_ = nullptr;
  QLabel* status_ = nullptr;
  bool hiddenIcon_ = false;
};

} // namespace lanternfly
