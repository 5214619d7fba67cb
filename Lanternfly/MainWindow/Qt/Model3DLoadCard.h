#pragma once
// The card over the top of the preview while a 3D model is being opened: a
// confirmation for a large file ("Cancel" / "Open Anyway", also Escape and
// Return while it shows, ahead of any other key handling in its window), a
// progress card while the model loads, or the failure with its reason and a
// close button. It follows the load flow's state and holds none of its own;
// nothing shows while the flow is idle.
//
// Thread contract: GUI thread only; the flow is a main-thread object.

#include <QWidget>

#include <memory>

#include "Lanternfly/MainWindow/Model/Model3DLoadFlow.h"
#include "platform/observation/Subscription.h"

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QVBoxLayout;

namespace lanternfly {

class Model3DLoadCard final : public QWidget {
  Q_OBJECT

public:
  static constexpr int animationMilliseconds = 220;
  static constexpr int failureMaxWidth = 360;

  explicit Model3DLoadCard(std::shared_ptr<Model3DLoadFlow> flow, QWidget* parent = nullptr);
  ~Model3DLoadCard() override;

  // The case shown (idle: the card is hidden).
  Model3DLoadState::Phase shownPhase() const { return shown_.phase; }

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void present(const Model3DLoadState& state);
  QWidget* confirmContent(const Model3DLoadState& state);
  QWidget* loadingContent(const Model3DLoadState& state);
  QWidget* failureContent(const Model3DLoadState& state);
  void setKeysActive(bool active);

  const std::shared_ptr<Model3DLoadFlow> flow_;
  platform::Subscription subscription_;
  Model3DLoadState shown_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* content_ = nullptr;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  QPropertyAnimation* fade_ = nullptr;
  bool keysActive_ = false;
};

} // namespace lanternfly
