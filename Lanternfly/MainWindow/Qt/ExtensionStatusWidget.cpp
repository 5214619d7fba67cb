/*
 * Shows the state of the camera extension as a small painted pill and, when that state is
 * actionable, offers a popup with the failure text and a retry button. State comes in through
 * ExtensionStatusWidget::setState, from a caller or from the observers made in follow, and is
 * stored and passed to both the pill and the popup. A click on the pill runs showFailureDetail,
 * which tests the stored state, then refreshes, places and shows the popup. The button and the
 * Return, Enter keys meet in runTryAgain, which ends in the activate callback given to the
 * constructor.
 */
#include "Lanternfly/MainWindow/Qt/ExtensionStatusWidget.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "Lanternfly/Installer/ExtensionInstaller.h"
#include "Lanternfly/MainWindow/Qt/SymbolIcons.h"

namespace lanternfly::mainwindow {

namespace {

QFont pillFont(const QFont& base) {
  QFont font = base;
  font.setPixelSize(11);
  font.setWeight(QFont::Medium);
  return font;
}

} // namespace

ExtensionStatusPill::ExtensionStatusPill(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("extensionStatusPill"));
  setFont(pillFont(font()));
}

// Takes everything shown from the one state. failed_ decides the enabled flag, cursor, focus
// policy and the extra mark together, so the pill looks like a button exactly while it is one.
void ExtensionStatusPill::setState(const ExtensionStatusState& state) {
  label_ = QString::fromStdString(extensionStatusLabel(state));
  dot_ = colorOf(extensionStatusColor(state));
  failed_ = extensionStatusIsActionable(state);
  setEnabled(failed_); // takes no clicks in any other state
  setCursor(failed_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setFocusPolicy(failed_ ? Qt::TabFocus : Qt::NoFocus);
  // The routes' lines as paragraphs, so Qt wraps their long reasons instead
  // of showing one line across the screen.
  const QString hover = QString::fromStdString(extensionStatusHoverText(state));
  setToolTip(hover.contains('\n') ? Qt::convertFromPlainText(hover, Qt::WhiteSpaceNormal) : hover);
  setAccessibleName(QStringLiteral("Camera extension: ") + label_);
  // The label and failed_ both feed sizeHint, so the layout has to ask for the size again;
  // update() alone would repaint inside the old width.
  updateGeometry();
  update();
}

// Adds up, from left to right, padding, dot, gap, text, the optional mark with its gap, and
// padding. A label 80 px wide gives 112, or 129 with the mark. paintEvent steps through the same
// numbers, so change both together.
QSize ExtensionStatusPill::sizeHint() const {
  const int text = fontMetrics().horizontalAdvance(label_);
  const int info = failed_ ? 6 + 11 : 0;
  return {10 + 6 + 6 + text + info + 10, fontMetrics().height() + 10};
}

void ExtensionStatusPill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the middle of the 1 px pen on pixel centres, so the outline stays
  // sharp and inside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = r.height() / 2;
  p.setPen(QPen(QColor(255, 255, 255, 26), 1));
  p.setBrush(QColor(255, 255, 255, 15));
  p.drawRoundedRect(r, radius, radius);
  double x = 10;
  const double mid = height() / 2.0;
  p.setPen(Qt::NoPen);
  p.setBrush(dot_);
  p.drawEllipse(QPointF(x + 3, mid), 3, 3);
  x += 6 + 6;
  const QColor secondary(255, 255, 255, 150);
  p.setPen(secondary);
  const int textWidth = fontMetrics().horizontalAdvance(label_);
  // The rectangle has one spare pixel beyond the measured advance; x moves on by textWidth alone,
  // so the mark is not shifted by it.
  p.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
  x += textWidth + 6;
  if (failed_) {
    // "i" in a circle, drawn: the theme's information symbol is a bulb.
    const QRectF circle(x + 0.5, mid - 5, 10, 10);
    // With this 1 px pen the 10 px circle, offset by 0.5, covers exactly the 11 px that sizeHint
    // reserves.
    p.setPen(QPen(secondary, 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle);
    QFont small = font();
    small.setPixelSize(8);
    small.setWeight(QFont::Bold);
    p.setFont(small);
    p.drawText(circle, Qt::AlignCenter, QStringLiteral("i"));
  }
}

// Qt::Popup makes this a window of its own although it has a parent: it is placed in global
// coordinates and a click outside closes it, while the parent still deletes it.
ExtensionFailureDetail::ExtensionFailureDetail(std::function<void()> tryAgain, QWidget* parent)
    : QFrame(parent, Qt::Popup), onTryAgain_(std::move(tryAgain)) {
  setObjectName(QStringLiteral("extensionFailureDetail"));
  setFixedWidth(320);
  // The # selectors match the object names set in this constructor; renaming a label without its
  // rule drops the style with no error.
  setStyleSheet(QStringLiteral(
      "#extensionFailureDetail { background: #2b2b2f; border: 1px solid rgba(255, 255, 255, 0.12); border-radius: 8px; }"
      "QLabel { color: rgba(255, 255, 255, 0.92); }"
      "#failureMessage { color: rgba(255, 255, 255, 0.6); }"
      "#failureRemedy { background: rgba(246, 211, 45, 0.06); border: 0.5px solid rgba(246, 211, 45, 0.2);"
      " border-radius: 8px; padding: 10px; }"
      "QPushButton { color: white; background: #3584e4; border: none; border-radius: 5px; padding: 3px 12px; }"
      "QPushButton:pressed { background: #2a6bbd; }"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* icon = new QLabel(this);
  icon->setPixmap(symbolPixmap("exclamationmark.triangle.fill", 14, colorOf(StripColor::red)));
  icon->setContentsMargins(0, 1, 0, 0);
  header->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  // The length is passed along, so the text need not end in a null.
  auto* title = new QLabel(QString::fromUtf8(failureDetailTitle.data(), static_cast<int>(failureDetailTitle.size())), this);
  QFont titleFont = title->font();
  titleFont.setPixelSize(13);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  title->setWordWrap(true);
  texts->addWidget(title);
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("failureMessage"));
  // Plain text shows the message literally, even when it holds characters that look like markup.
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont small = message_->font();
  small.setPixelSize(12);
  message_->setFont(small);
  texts->addWidget(message_);
  header->addLayout(texts, 1);
  column->addLayout(header);

  remedy_ = new QLabel(this);
  remedy_->setObjectName(QStringLiteral("failureRemedy"));
  remedy_->setTextFormat(Qt::PlainText);
  remedy_->setWordWrap(true);
  remedy_->setFont(small);
  column->addWidget(remedy_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  tryAgain_ = new QPushButton(QStringLiteral("Try Again"), this);
  tryAgain_->setDefault(true);
  tryAgain_->setAutoDefault(true);
  connect(tryAgain_, &QPushButton::clicked, this, [this] { runTryAgain(); });
  buttons->addWidget(tryAgain_);
  column->addLayout(buttons);
}

// Without a remedy the label is emptied and hidden, so its padded box takes no space. adjustSize
// then fits the height to the new text, the width being fixed at 320.
void ExtensionFailureDetail::setState(const ExtensionStatusState& state) {
  message_->setText(QString::fromStdString(extensionFailureMessage(state)));
  const std::optional<std::string> remedy = extensionFailureRemedy(state);
  remedy_->setText(remedy ? QString::fromStdString(*remedy) : QString());
  remedy_->setVisible(remedy.has_value());
  adjustSize();
}

// Gets the keys the focused child did not take, so Return also retries when the focus is not on
// the button.
void ExtensionFailureDetail::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    runTryAgain();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QFrame::keyPressEvent(event);
}

void ExtensionFailureDetail::runTryAgain() {
  close(); // the popover goes first, then the new activation
  if (onTryAgain_) {
    onTryAgain_();
  }
}

ExtensionStatusWidget::ExtensionStatusWidget(std::function<void()> activate, QWidget* parent)
    : QWidget(parent), activate_(std::move(activate)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  pill_ = new ExtensionStatusPill(this);
  row->addWidget(pill_);
  // The callback reads activate_ through this. The popup is a child, so it does not outlive the
  // widget it points back to.
  detail_ = new ExtensionFailureDetail([this] {
    if (activate_) {
      activate_();
    }
  }, this);
  detail_->hide();
  connect(pill_, &QAbstractButton::clicked, this, [this] { showFailureDetail(); });
  // Gives the pill and the popup the default state, so both are filled in before a caller sends
  // one.
  setState(state_);
}

// Both observers capture this and end in setState, so they are stopped before the members and
// child widgets go.
ExtensionStatusWidget::~ExtensionStatusWidget() {
  installerSubscription_.cancel();
  routesSubscription_.cancel();
}

// Keeps a copy because showFailureDetail needs the state later, at the click. An open popup
// changes its text in place.
void ExtensionStatusWidget::setState(const ExtensionStatusState& state) {
  state_ = state;
  pill_->setState(state);
  detail_->setState(state);
}

bool ExtensionStatusWidget::isShowingFailureDetail() const { return detail_->isVisible(); }

void ExtensionStatusWidget::showFailureDetail() {
  if (!extensionStatusIsActionable(state_)) {
    return;
  }
  detail_->setState(state_);
  detail_->adjustSize();
  // Below the pill, its right edge under the pill's right edge.
  const QPoint anchor = pill_->mapToGlobal(QPoint(pill_->width(), pill_->height() + 6));
  // Uses the popup's own width, so its size has to be settled first: with the pill's right edge at
  // 900 on the screen, a 320 px popup starts at 580.
  detail_->move(anchor.x() - detail_->width(), anchor.y());
  detail_->show();
  detail_->tryAgainButton()->setFocus();
}

void ExtensionStatusWidget::follow(ExtensionInstaller& installer, CameraRouteMonitor* routes) {
  // Builds the whole state anew from both sources, so a change in one cannot leave an old copy of
  // the other behind. Without a monitor the routes part is a default CameraRouteState.
  auto read = [&installer, routes] {
    return ExtensionStatusState{installer.status(), installer.isAutoUpgrading(), installer.hasDeferredUpgrade(),
                                routes ? routes->state() : CameraRouteState{}};
  };
  setState(read());
  installerSubscription_ = installer.observe([this, read](platform::ObservationPhase phase, std::string_view) {
    // read() asks the installer itself, so it has to wait for the phase in which the new values
    // are in place.
    if (phase == platform::ObservationPhase::DidChange) {
      setState(read());
    }
  });
  if (routes != nullptr) {
    routesSubscription_ = routes->observe([this, read](const CameraRouteState&) { setState(read()); });
  }
}

} // namespace lanternfly::mainwindow
