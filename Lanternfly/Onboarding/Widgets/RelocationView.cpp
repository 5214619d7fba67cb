/*
 * Builds a window around one centred card and keeps its changing parts in step with a
 * RelocationViewModel. The constructor lays everything out once. After that refresh() rewrites the
 * texts, visibility and enabled states that come from the model, and showRevealFailure() fills in
 * the one text that does not. A change reported by the probe only sets refreshPending_ and queues
 * a refresh() for the next event-loop turn, so a burst of changes costs one update. Both update
 * paths end in fitHeight(), because wrapped text changes the height the window needs.
 */
#include "Lanternfly/Onboarding/Widgets/RelocationView.h"

#include <algorithm>

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QShortcut>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "Lanternfly/Onboarding/Widgets/OnboardingWidgets.h"

namespace lanternfly {

namespace {

// Plain text format keeps a path or error that contains "<" from being read as markup. Word wrap
// makes the label's height depend on its width, which is what fitHeight() has to follow.
QLabel* plainLabel(const QString& text, int pixelSize, QFont::Weight weight, bool secondary, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont f = label->font();
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  label->setFont(f);
  if (secondary) {
    label->setForegroundRole(QPalette::PlaceholderText);
  }
  return label;
}

QColor withAlpha(QColor c, qreal alpha) {
  c.setAlphaF(alpha);
  return c;
}

} // namespace

// Call this before the window is shown: changing window flags on a visible widget hides it until
// the next show().
void RelocationView::applyChromelessStyle(QWidget* window) {
  window->setWindowFlag(Qt::FramelessWindowHint, true);
  window->setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
  window->setWindowFlag(Qt::WindowCloseButtonHint, false);
}

RelocationView::RelocationView(RelocationViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  // With a parent and no window flag the view is an ordinary child, and the flags are left alone.
  if (isWindow()) {
    applyChromelessStyle(this);
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(40, 40, 40, 40);
  // This stretch and the equal one after the card share the spare height, which keeps the card
  // vertically centred.
  outer->addStretch(1);

  QColor text = palette().color(QPalette::WindowText);
  auto* card = new RoundedCard(18, palette().color(QPalette::Base), withAlpha(text, 0.10), 1, this);
  card->setObjectName("relocationCard");
  auto* shadow = new QGraphicsDropShadowEffect(card);
  shadow->setColor(withAlpha(Qt::black, 0.30));
  shadow->setBlurRadius(36);
  shadow->setOffset(0, 10);
  card->setGraphicsEffect(shadow);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(18);

  // The window manager draws no close button on this window: its own.
  closeButton_ = new QPushButton(card);
  closeButton_->setObjectName("closeButton");
  closeButton_->setFlat(true);
  closeButton_->setIcon(QIcon(crossPixmap(12, palette().color(QPalette::PlaceholderText))));
  closeButton_->setFixedSize(24, 24);
  closeButton_->setToolTip(QStringLiteral("Quit Lanternfly"));
  closeButton_->setAccessibleName(QStringLiteral("Quit Lanternfly"));
  // window() is the top-level widget, so if the view is embedded this closes the window that holds
  // it.
  connect(closeButton_, &QPushButton::clicked, this, [this] { window()->close(); });
  // With the window context both keys work whichever child widget has the focus.
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_Q)}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { window()->close(); });
  }
  auto* titleRow = new QHBoxLayout();
  titleRow->addWidget(plainLabel(RelocationViewModel::kTitle, 20, QFont::DemiBold, false, card), 1);
  titleRow->addWidget(closeButton_, 0, Qt::AlignTop);
  auto* header = new QVBoxLayout();
  header->setSpacing(6);
  header->addLayout(titleRow);
  header->addWidget(plainLabel(QString::fromStdString(model_.subtitle()), 13, QFont::Normal, true, card));
  column->addLayout(header);

  // Without a source tile the whole row is left out, destination included, since a route needs
  // both ends.
  if (auto source = model_.sourceTile()) {
    auto* route = new QHBoxLayout();
    route->setSpacing(12);
    route->addWidget(buildTile(*source, "sourceTile"), 1);
    auto* arrow = new QLabel(card);
    arrow->setPixmap(iconPixmap("go-next", 14, palette().color(QPalette::PlaceholderText)));
    route->addWidget(arrow, 0, Qt::AlignVCenter);
    route->addWidget(buildTile(model_.destinationTile(), "destinationTile"), 1);
    // buildTile() creates the tiles as children of the view. Adding the row to the card's layout
    // makes them children of the card.
    column->addLayout(route);
  }

  auto* buttons = new QVBoxLayout();
  buttons->setSpacing(10);
  // The button has no text of its own: a spinner and a label in an inner layout stand in for it.
  // QPushButton's size hint counts only its own text and icon, so the minimum height makes the
  // room.
  moveButton_ = new QPushButton(card);
  moveButton_->setObjectName("moveButton");
  moveButton_->setMinimumHeight(34);
  moveButton_->setStyleSheet(
      "QPushButton { background-color: palette(highlight); border: none; border-radius: 7px; }"
      "QPushButton:disabled { background-color: palette(mid); }");
  auto* moveContent = new QHBoxLayout(moveButton_);
  moveContent->setContentsMargins(12, 0, 12, 0);
  moveContent->setSpacing(8);
  moveContent->addStretch(1);
  spinner_ = new Spinner(14, Qt::white, moveButton_);
  moveContent->addWidget(spinner_);
  moveLabel_ = plainLabel(QString(), 14, QFont::Medium, false, moveButton_);
  moveLabel_->setWordWrap(false);
  moveLabel_->setObjectName("moveLabel");
  // Replaces the default text role, as the button's face is the highlight colour.
  moveLabel_->setForegroundRole(QPalette::HighlightedText);
  // Mouse events over the label and the spinner go to the button beneath, so its whole face can be
  // pressed.
  moveLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
  moveContent->addWidget(moveLabel_);
  moveContent->addStretch(1);
  connect(moveButton_, &QPushButton::clicked, this, [this] { model_.moveClicked(); });
  buttons->addWidget(moveButton_);

  revealButton_ = new QPushButton(buttonText(RelocationViewModel::kRevealLabel), card);
  revealButton_->setObjectName("revealButton");
  revealButton_->setFlat(true);
  connect(revealButton_, &QPushButton::clicked, this, [this] { model_.revealClicked(); });
  buttons->addWidget(revealButton_);
  revealFailure_ = plainLabel(QString(), 12, QFont::Normal, true, card);
  revealFailure_->setObjectName("revealFailure");
  revealFailure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Shown by showRevealFailure(); nothing in this class hides it again afterwards.
  revealFailure_->hide();
  buttons->addWidget(revealFailure_);
  column->addLayout(buttons);

  QColor yellow(255, 204, 0);
  failureBox_ = new RoundedCard(8, withAlpha(yellow, 0.06), withAlpha(yellow, 0.20), 0.5, card);
  failureBox_->setObjectName("failureBox");
  auto* failureRow = new QHBoxLayout(failureBox_);
  failureRow->setContentsMargins(10, 10, 10, 10);
  failureRow->setSpacing(8);
  auto* warning = new QLabel(failureBox_);
  warning->setPixmap(iconPixmap("dialog-warning", 13, QColor(255, 204, 0)));
  warning->setContentsMargins(0, 1, 0, 0);
  failureRow->addWidget(warning, 0, Qt::AlignTop);
  auto* failureColumn = new QVBoxLayout();
  failureColumn->setSpacing(4);
  failureColumn->addWidget(plainLabel(RelocationViewModel::kFailureHeading, 12, QFont::DemiBold, false, failureBox_));
  // The one changing text in the box. The heading above it and the instruction below it are read
  // once, here in the constructor.
  failureText_ = plainLabel(QString(), 12, QFont::Normal, true, failureBox_);
  failureText_->setObjectName("failureText");
  failureColumn->addWidget(failureText_);
  failureColumn->addWidget(
      plainLabel(QString::fromStdString(model_.manualInstruction()), 12, QFont::Normal, true, failureBox_));
  failureRow->addLayout(failureColumn, 1);
  column->addWidget(failureBox_);

  outer->addWidget(card);
  outer->addStretch(1);

  // The reported status is ignored because refresh() reads the model itself. Giving the timer
  // `this` as its context drops the queued call if the view is destroyed first.
  subscription_ = model_.probe().relocationObservable().observe([this](const RelocationStatus&) {
    if (!refreshPending_) {
      refreshPending_ = true;
      QTimer::singleShot(0, this, [this] { refresh(); });
    }
  });
  // Fills in the texts and states left empty above, without waiting for a first change.
  refresh();
}

// The callback captures `this`, so it is cancelled before any part of the view is torn down.
RelocationView::~RelocationView() { subscription_.cancel(); }

// Sets the text directly, since it does not come through refresh(). The height is fitted twice for
// the same reason as there: the wrapped label settles only after layout.
void RelocationView::showRevealFailure(const std::string& text) {
  revealFailure_->setText(QString::fromStdString(text));
  revealFailure_->show();
  fitHeight();
  QTimer::singleShot(0, this, [this] { fitHeight(); });
}

// The caption may wrap, but the value is an ElidedLabel, so a long volume name or path shortens
// instead of making the tile taller. `name` becomes the object name by which the tile can be
// found.
QWidget* RelocationView::buildTile(const RelocationTile& tile, const char* name) {
  QColor text = palette().color(QPalette::WindowText);
  auto* box = new RoundedCard(10, withAlpha(text, 0.05), withAlpha(text, 0.08), 1, this);
  box->setObjectName(name);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(6);
  column->addWidget(plainLabel(QString::fromStdString(tile.caption), 11, QFont::Normal, true, box));
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  auto* icon = new QLabel(box);
  icon->setObjectName("tileIcon");
  // A pixmap does not tell which icon it came from, so the name is kept as a property that can be
  // read back.
  icon->setProperty("iconName", QString::fromStdString(tile.icon));
  icon->setPixmap(iconPixmap(tile.icon, 14, palette().color(QPalette::PlaceholderText)));
  row->addWidget(icon);
  auto* value = new ElidedLabel(QString::fromStdString(tile.value), box);
  value->setObjectName("tileValue");
  QFont f = value->font();
  f.setPixelSize(13);
  f.setWeight(QFont::Medium);
  value->setFont(f);
  row->addWidget(value, 1);
  column->addLayout(row);
  return box;
}

void RelocationView::refresh() {
  // Cleared first, so a change reported while this runs queues another refresh instead of being
  // lost.
  refreshPending_ = false;
  bool busy = model_.isBusy();
  moveLabel_->setText(QString::fromStdString(model_.mainButtonLabel()));
  spinner_->setVisible(busy);
  moveButton_->setEnabled(model_.moveEnabled());
  revealButton_->setEnabled(model_.buttonsEnabled());
  auto failure = model_.failureText();
  // The failure is optional. Without one the box is hidden and takes no room, and its old text is
  // emptied.
  failureBox_->setVisible(failure.has_value());
  failureText_->setText(failure ? QString::fromStdString(*failure) : QString());
  fitHeight();
  // Wrapped labels settle their heights once the new texts are laid out:
  // fit again then, so the card grows to hold them in full.
  QTimer::singleShot(0, this, [this] { fitHeight(); });
}

// Raises or lowers the minimum height to what the content needs, but only ever grows the window
// itself. For example, at 520 wide a need of 500 sets the minimum to 500 and resizes a 460 high
// window to 500. If the need then falls to 430, the minimum returns to 460 and the window stays at
// 500.
void RelocationView::fitHeight() {
  // Wrapped texts need more height in a narrower window; a window's minimum
  // size does not follow that by itself.
  layout()->activate();
  int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(std::max(width(), kMinimumWidth))
                                             : layout()->totalSizeHint().height();
  int height = std::max(kMinimumHeight, needed);
  if (minimumHeight() != height) {
    setMinimumHeight(height);
  }
  if (this->height() < height) {
    resize(width(), height);
  }
}

void RelocationView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only a new width can rewrap the text. fitHeight() keeps the width when it resizes, so the
  // event it causes stops here.
  if (event->oldSize().width() != event->size().width()) {
    fitHeight();
  }
}

// Presses arrive here from the background and from children that ignore them, such as the card and
// plain labels. The window system then carries out the drag. The window handle is null until the
// native window exists, and such presses take the default path.
void RelocationView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr) {
    window()->windowHandle()->startSystemMove();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

} // namespace lanternfly
