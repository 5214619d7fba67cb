/*
 * Lays out the strip at the top of the main column and paints a round question-mark button. The
 * bar builds its two labels itself but is handed the status and camera widgets ready-made, adopts
 * them as children and keeps the pointers for its accessors. The button knows nothing of guides:
 * it runs the callback it was given when clicked.
 */
#include "Lanternfly/MainWindow/Qt/TopBarWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Lanternfly/MainWindow/Qt/CameraMenuButton.h"
#include "Lanternfly/MainWindow/Qt/ExtensionStatusWidget.h"
#include "Lanternfly/MainWindow/Qt/SymbolIcons.h"

namespace lanternfly::mainwindow {

TopBarWidget::TopBarWidget(ExtensionStatusWidget* status, CameraMenuButton* cameraMenu, QWidget* parent)
    : QWidget(parent), status_(status), cameraMenu_(cameraMenu) {
  setObjectName(QStringLiteral("topBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* name = new QLabel(QStringLiteral("Lanternfly"), this);
  name->setObjectName(QStringLiteral("productName"));
  QFont nameFont = name->font();
  nameFont.setPixelSize(20);
  nameFont.setWeight(QFont::DemiBold);
  name->setFont(nameFont);
  name->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 0.92);"));
  auto* tagline = new QLabel(QStringLiteral("Virtual camera for presentations"), this);
  tagline->setObjectName(QStringLiteral("productTagline"));
  QFont taglineFont = tagline->font();
  taglineFont.setPixelSize(12);
  tagline->setFont(taglineFont);
  tagline->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 0.55);"));
  titles->addWidget(name);
  titles->addWidget(tagline);
  row->addLayout(titles);
  row->addSpacing(12);
  // The stretch takes the spare width, so the labels stay left and the two widgets added after it
  // sit at the right edge.
  row->addStretch(1);
  // Both pointers are used unchecked, so neither may be null. From here the bar, as parent,
  // deletes them.
  status_->setParent(this);
  cameraMenu_->setParent(this);
  row->addWidget(status_, 0, Qt::AlignVCenter);
  row->addWidget(cameraMenu_, 0, Qt::AlignVCenter);
}

GuideButton::GuideButton(std::function<void()> confirmLoadGuide, QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("guideButton"));
  setFixedSize(22, 22);
  setToolTip(QStringLiteral("Load Lanternfly Guide"));
  setAccessibleName(QStringLiteral("Load Lanternfly Guide"));
  setCursor(Qt::PointingHandCursor);
  // A click leaves the keyboard with the main view, whose shortcuts would
  // otherwise move focus between buttons or press this one.
  setFocusPolicy(Qt::TabFocus);
  // The callback may be empty, and calling an empty std::function throws, hence the test before
  // the call.
  connect(this, &QAbstractButton::clicked, this, [confirm = std::move(confirmLoadGuide)] {
    if (confirm) {
      confirm();
    }
  });
}

void GuideButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the 1-pixel outline inside the widget: in the 22 x 22 square the
  // ellipse runs from 0.5 to 21.5.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(QColor(255, 255, 255, 26), 1));
  p.setBrush(QColor(255, 255, 255, 15));
  p.drawEllipse(r);
  QFont font = this->font();
  font.setPixelSize(11);
  font.setWeight(QFont::DemiBold);
  p.setFont(font);
  p.setPen(QColor(255, 255, 255, 150));
  p.drawText(rect(), Qt::AlignCenter, QStringLiteral("?"));
}

} // namespace lanternfly::mainwindow
