#include "Lanternfly/App/Qt/MainWindow.h"

#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Lanternfly/App/Model/WindowSizeRule.h"
#include "Lanternfly/App/Qt/SessionsHook.h"
#include "Lanternfly/App/Qt/WindowChrome.h"
#include "Lanternfly/Preview/Qt/LivePreviewWidget.h"

namespace lanternfly::app {

MainWindow::MainWindow(LanternflyApp& app, const MainWindowContent& content, platform::Settings& settings,
                       platform::MainExecutor& main)
    : app_(app), content_(content) {
  setWindowTitle(QStringLiteral("Lanternfly"));
  setObjectName(QStringLiteral("LanternflyMainWindow"));
  setAutoFillBackground(true);

  preview::PreviewController::Environment previewEnvironment;
  previewEnvironment.appearanceDriver = content.weakAppearanceDriver;
  FramePumpPort* pump = content.framePump;
  previewEnvironment.isMirrored = [pump] { return pump->isPreviewMirrored(); };
  preview_ = new preview::LivePreviewWidget(*content.compositePreview, main, std::move(previewEnvironment), this);
  refreshPreviewInputs();

  lower_ = new QWidget(this);
  auto* lowerLayout = new QVBoxLayout(lower_);
  lowerLayout->setContentsMargins(16, 12, 16, 16);
  lowerLayout->setSpacing(16);
  auto* statusRow = new QHBoxLayout;
  statusPill_ = new QLabel(lower_);
  statusPill_->setObjectName(QStringLiteral("statusPill"));
  statusPill_->setAccessibleName(QStringLiteral("Virtual camera status"));
  statusPill_->setStyleSheet(QStringLiteral(
      "#statusPill { background: rgba(127, 127, 127, 0.18); border-radius: 11px; padding: 3px 10px; }"));
  statusRow->addWidget(statusPill_);
  statusRow->addStretch(1);
  lowerLayout->addLayout(statusRow);
  lowerLayout->addStretch(1);

  dimming_ = new QWidget(this);
  dimming_->setAttribute(Qt::WA_TransparentForMouseEvents);
  dimming_->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 56);")); // black at 0.22
  auto* effect = new QGraphicsOpacityEffect(dimming_);
  effect->setOpacity(0);
  dimming_->setGraphicsEffect(effect);
  dimmingFade_ = new QPropertyAnimation(effect, "opacity", this);
  dimmingFade_->setDuration(250);
  dimmingFade_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(dimmingFade_, &QPropertyAnimation::finished, this, [this, effect] {
    dimming_->setVisible(effect->opacity() > 0);
  });
  dimming_->hide();
  setDimmed(app_.isShowingSetupSheet.get());
  // Observers run on the setting thread; the model is main-thread only, so
  // the window follows directly.
  setupSheetSubscription_ = app_.isShowingSetupSheet.observe([this](bool shown) {
    setDimmed(shown);
    refreshPreviewInputs();
  });

  auto* statusTimer = new QTimer(this);
  statusTimer->setInterval(500);
  connect(statusTimer, &QTimer::timeout, this, [this] {
    refreshStatus();
    refreshPreviewInputs();
  });
  statusTimer->start();
  refreshStatus();

  chrome_ = new WindowChrome(this, settings);
  // Caption typing, drawing and Fingerpaint keys; ink drawn in the preview.
  if (content.sessions) {
    new SessionsHook(*content.sessions, preview_, this);
  }
}

MainWindow::~MainWindow() { setupSheetSubscription_.cancel(); }

void MainWindow::refreshStatus() {
  const QString text = QString::fromStdString(content_.installer->statusText());
  if (statusPill_->text() != text) {
    statusPill_->setText(text);
  }
}

// The preview's inputs from the deck and the setup sheet: the slide's
// aspect, corners only with a slide shown, input locked while setting up.
void MainWindow::refreshPreviewInputs() {
  const platform::ImageRef texture = content_.slideDeck->currentTexture();
  const bool settingUp = app_.isShowingSetupSheet.get();
  const bool slideShown = content_.appearanceDriver && content_.appearanceDriver->currentTarget().visibility > 0;
  auto& controller = preview_->controller();
  controller.setSlideAspect(texture ? static_cast<float>(texture->width) / static_cast<float>(std::max(texture->height, 1))
                                    : preview::canvasAspect);
  controller.setInputLocked(settingUp);
  controller.setCornerResizeEnabled(texture && !settingUp && slideShown);
}

void MainWindow::setDimmed(bool dimmed) {
  auto* effect = static_cast<QGraphicsOpacityEffect*>(dimming_->graphicsEffect());
  dimmingFade_->stop();
  dimmingFade_->setStartValue(effect->opacity());
  dimmingFade_->setEndValue(dimmed ? 1.0 : 0.0);
  if (dimmed) {
    dimming_->show();
    dimming_->raise();
  }
  dimmingFade_->start();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int width = this->width();
  // The shell's menu bar, when it has given the window one, sits on top.
  int top = 0;
  if (auto* bar = findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly)) {
    top = bar->sizeHint().height();
    bar->setGeometry(0, 0, width, top);
  }
  const int previewHeight =
      std::min(height() - top, static_cast<int>(std::lround(width / WindowSizeRule::aspectDivisor)));
  preview_->setGeometry(0, top, width, previewHeight);
  lower_->setGeometry(0, top + previewHeight, width, height() - top - previewHeight);
  dimming_->setGeometry(rect());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  chrome_->saveFrame();
  QWidget::closeEvent(event);
}

} // namespace lanternfly::app
