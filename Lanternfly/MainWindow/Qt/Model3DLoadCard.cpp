/*
 * Shows one translucent card for the load flow's current phase and hides it when the flow is idle.
 * States from the flow go into present(), which swaps in freshly built content, fades it in, and
 * keeps an application-wide key filter on while a confirmation is up. Buttons and keys do not
 * change the card themselves: they call the flow, and the card changes when the flow reports its
 * next state. The constructor makes the layout, opacity effect and fade before it subscribes,
 * because present() uses all three.
 */
#include "Lanternfly/MainWindow/Qt/Model3DLoadCard.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "Lanternfly/MainWindow/Model/ByteCountText.h"
#include "Lanternfly/MainWindow/Qt/Model3DCardText.h"
#include "Lanternfly/MainWindow/Qt/SymbolIcons.h"

namespace lanternfly {

namespace {

// Room around the card for its shadow (radius 8, 3 down).
constexpr int shadowRoom = 10;
constexpr qreal cornerRadius = 12;

QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal) {
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

// Secondary text takes the palette colour inherited from `parent` at 60 % alpha, so the parent
// must already carry the card's light palette. Plain text keeps a file name or error message with
// angle brackets from being read as markup.
QLabel* label(const QString& text, const QFont& font, bool secondary, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  l->setTextFormat(Qt::PlainText);
  if (secondary) {
    QPalette p = l->palette();
    QColor c = p.color(QPalette::WindowText);
    c.setAlphaF(0.6f);
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
  }
  return l;
}

// A small indeterminate spinner: an arc that turns while it shows.
class LoadSpinner final : public QWidget {
public:
  explicit LoadSpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    turn_.setStartValue(0);
    turn_.setEndValue(360);
    turn_.setDuration(900);
    // -1 repeats without end, one turn per 900 ms; the animation is a member, so it ends with the
    // spinner when its content box is deleted.
    turn_.setLoopCount(-1);
    QObject::connect(&turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    turn_.start();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::WindowText), 2, Qt::SolidLine, Qt::RoundCap));
    // drawArc() counts in sixteenths of a degree, counterclockwise from three o'clock, so the
    // negated start turns the arc clockwise: at 90 it begins at -1440, six o'clock. The span of
    // 270 * 16 leaves a quarter open.
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -turn_.currentValue().toInt() * 16, 270 * 16);
  }

private:
  QVariantAnimation turn_;
};

QString fileName(const Model3DLoadState& state) { return QString::fromStdString(state.file.filename().string()); }

} // namespace

Model3DLoadCard::Model3DLoadCard(std::shared_ptr<Model3DLoadFlow> flow, QWidget* parent)
    : QWidget(parent), flow_(std::move(flow)) {
  setObjectName(QStringLiteral("model3DLoadCard"));
  setAttribute(Qt::WA_TranslucentBackground);
  // Light text on the dark translucent card, whatever the window's palette.
  QPalette onCard = palette();
  onCard.setColor(QPalette::WindowText, QColor(245, 245, 247));
  onCard.setColor(QPalette::Text, QColor(245, 245, 247));
  setPalette(onCard);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(shadowRoom + 12, shadowRoom + 10, shadowRoom + 12, shadowRoom + 10);
  // The card takes the size its layout asks for, so swapping the content resizes it and callers
  // need not set a size.
  layout_->setSizeConstraint(QLayout::SetFixedSize);
  opacity_ = new QGraphicsOpacityEffect(this);
  setGraphicsEffect(opacity_);
  fade_ = new QPropertyAnimation(opacity_, "opacity", this);
  fade_->setDuration(animationMilliseconds);
  fade_->setEasingCurve(QEasingCurve::InOutQuad);
  // This runs after a fade-in too, hence the check of the phase. A fade stopped before its end
  // does not emit finished(), so a new state arriving during a fade-out keeps the card visible.
  connect(fade_, &QPropertyAnimation::finished, this, [this] {
    if (shown_.phase == Model3DLoadState::Phase::idle) QWidget::hide();
  });
  QWidget::hide();
  subscription_ = flow_->observeLoadState([this](const Model3DLoadState& state) { present(state); });
  // The current state is presented explicitly, so that a card made while a load is already under
  // way shows it at once.
  present(flow_->loadState().get());
}

// The subscription goes before the key filter, so that a late state cannot turn the filter back on
// during destruction.
Model3DLoadCard::~Model3DLoadCard() {
  subscription_ = {};
  setKeysActive(false);
}

void Model3DLoadCard::present(const Model3DLoadState& state) {
  using Phase = Model3DLoadState::Phase;
  // Read before shown_ is overwritten. An idle state on an idle card therefore does nothing, which
  // leaves a new card hidden.
  const bool wasShown = shown_.phase != Phase::idle;
  shown_ = state;
  // Done ahead of the idle return, so Return and Escape go back to the window as soon as the
  // confirmation ends, even while the card is still fading out.
  setKeysActive(state.phase == Phase::confirming);
  if (state.phase == Phase::idle) {
    if (wasShown) {
      fade_->stop();
      // Starts from the opacity reached so far: a fade-in interrupted at 0.6 goes from 0.6 to 0
      // without a jump. The old content stays in place meanwhile and is replaced by the next state
      // that is not idle.
      fade_->setStartValue(opacity_->opacity());
      fade_->setEndValue(0.0);
      fade_->start();
    }
    return;
  }
  if (content_) {
    layout_->removeWidget(content_);
    content_->hide();
    // Deleted later because a click on one of these buttons calls the flow, which may lead back
    // here while that button is still handling the click.
    content_->deleteLater();
  }
  switch (state.phase) {
  case Phase::confirming: content_ = confirmContent(state); break;
  case Phase::loading: content_ = loadingContent(state); break;
  case Phase::failed: content_ = failureContent(state); break;
  case Phase::idle: break;
  }
  layout_->addWidget(content_);
  QWidget::show();
  adjustSize();
  // Every change of case fades the new card in.
  fade_->stop();
  // Replacing a visible card starts at 0.35, so it dips instead of vanishing. A card still fading
  // out counts as not shown, since shown_ is already idle, and starts at 0.
  fade_->setStartValue(wasShown ? 0.35 : 0.0);
  fade_->setEndValue(1.0);
  fade_->start();
  update();
}

QWidget* Model3DLoadCard::confirmContent(const Model3DLoadState& state) {
  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("model3DConfirmCard"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  texts->addWidget(label(QStringLiteral("Large 3D model"), sized(font(), 12, QFont::DemiBold), false, box));
  QLabel* body = label(fileName(state) + QStringLiteral(" is ") +
                           QString::fromStdString(fileByteCountText(state.sizeBytes)) +
                           QStringLiteral(". Loading may pause Lanternfly for a few seconds."),
                       sized(font(), 11), true, box);
  body->setObjectName(QStringLiteral("model3DConfirmText"));
  body->setWordWrap(true);
  body->setMinimumWidth(260);
  body->setMaximumWidth(320);
  texts->addWidget(body);
  column->addLayout(texts);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), box);
  auto* open = new QPushButton(QStringLiteral("Open Anyway"), box);
  // Marks the button as the one Return stands for; the key itself is answered in eventFilter(),
  // whatever has the focus.
  open->setDefault(true);
  for (QPushButton* b : {cancel, open}) {
    b->setFont(sized(font(), 11));
    b->setFocusPolicy(Qt::TabFocus); // a click leaves the keys with the main view
  }
  // The click comes long after this call, so the handler keeps its own copy of the path instead of
  // the `state` reference.
  const std::filesystem::path file = state.file;
  connect(cancel, &QPushButton::clicked, this, [this] { flow_->dismissModel3DLoadCard(); });
  connect(open, &QPushButton::clicked, this, [this, file] { flow_->startModel3DLoad(file); });
  buttons->addWidget(cancel);
  buttons->addWidget(open);
  buttons->addStretch(1);
  column->addLayout(buttons);
  return box;
}

QWidget* Model3DLoadCard::loadingContent(const Model3DLoadState& state) {
  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("model3DLoadingCard"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addWidget(new LoadSpinner(box), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(1);
  texts->addWidget(label(QStringLiteral("Loading 3D model"), sized(font(), 12, QFont::DemiBold), false, box));
  auto* name = new MiddleElidedLabel(box);
  name->setObjectName(QStringLiteral("model3DLoadingName"));
  name->setFont(sized(font(), 11));
  name->setFullText(fileName(state));
  name->setMaximumWidth(280);
  texts->addWidget(name);
  row->addLayout(texts);
  return box;
}

QWidget* Model3DLoadCard::failureContent(const Model3DLoadState& state) {
  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("model3DFailureCard"));
  box->setMaximumWidth(failureMaxWidth);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* icon = new QLabel(box);
  icon->setPixmap(mainwindow::symbolPixmap("exclamationmark.triangle.fill", 14, QColor(255, 204, 0)));
  icon->setContentsMargins(0, 1, 0, 0);
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  // What is left of the 360 for the texts: the icon, the close button and the spacing.
  const int textWidth = failureMaxWidth - 14 - 22 - 2 * 10;
  // textWidth comes to 360 - 14 - 22 - 20 = 304. Shortening in the middle keeps both the start of
  // the sentence and the end of the file name, with its extension, readable.
  auto* title = new MiddleElidedLabel(box);
  title->setObjectName(QStringLiteral("model3DFailureTitle"));
  title->setFont(sized(font(), 12, QFont::DemiBold));
  title->setFullText(QStringLiteral("Couldn't load ") + fileName(state));
  title->setMaximumWidth(textWidth);
  texts->addWidget(title);
  const QFont messageFont = sized(font(), 11);
  // The label has no word wrap of its own, so the line breaks have to come from cutToLines(). It
  // must measure with the same font and width the label gets, or the lines would not fit.
  QLabel* message = label(cutToLines(QString::fromStdString(state.message), messageFont, textWidth, 3), messageFont,
                          true, box);
  message->setObjectName(QStringLiteral("model3DFailureMessage"));
  message->setMaximumWidth(textWidth);
  texts->addWidget(message);
  row->addLayout(texts, 1);
  auto* close = new QToolButton(box);
  close->setObjectName(QStringLiteral("model3DFailureClose"));
  close->setAutoRaise(true);
  close->setIcon(QIcon(mainwindow::symbolPixmap("xmark.circle.fill", 10, QColor(245, 245, 247, 150))));
  close->setIconSize(QSize(10, 10));
  close->setFixedSize(18, 18);
  close->setAccessibleName(QStringLiteral("Close"));
  close->setFocusPolicy(Qt::TabFocus); // a click leaves the keys with the main view
  connect(close, &QToolButton::clicked, this, [this] { flow_->dismissModel3DLoadCard(); });
  row->addWidget(close, 0, Qt::AlignTop);
  return box;
}

void Model3DLoadCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(shadowRoom, shadowRoom, -shadowRoom, -shadowRoom);
  // The shadow: black at 25 %, spread over 8 points, 3 points down.
  for (int i = 8; i >= 1; --i) {
    QPainterPath shade;
    // Eight filled shapes lie on top of each other, the widest first, so the shadow darkens
    // towards the card. The radius grows with the spread to keep the outlines parallel. Alpha runs
    // from 1 at i = 8 to 14 at i = 1; before rounding the eight add up to 63.75, a quarter of 255.
    shade.addRoundedRect(card.translated(0, 3).adjusted(-i, -i, i, i), cornerRadius + i, cornerRadius + i);
    painter.fillPath(shade, QColor(0, 0, 0, int(0.25 * 255 / 8 * (9 - i) / 4.5)));
  }
  QPainterPath shape;
  shape.addRoundedRect(card, cornerRadius, cornerRadius);
  painter.fillPath(shape, QColor(36, 36, 40, 214)); // the translucent material
  painter.setPen(QPen(QColor(255, 255, 255, int(0.12 * 255)), 1));
  painter.drawPath(shape);
}

void Model3DLoadCard::setKeysActive(bool active) {
  // Repeated calls with the same value stop here, so installs and removals of the filter stay
  // paired.
  if (active == keysActive_) return;
  keysActive_ = active;
  // Application-wide so that the card answers Return and Escape before any
  // other key handling of its window (the caption's typing among them).
  if (active) qApp->installEventFilter(this);
  else qApp->removeEventFilter(this);
}

bool Model3DLoadCard::eventFilter(QObject* watched, QEvent* event) {
  if (!keysActive_ || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)) {
    return QWidget::eventFilter(watched, event);
  }
  // The filter sees events for the whole application. Key events sent to the native window object
  // are not for a QWidget and pass through, so one press is not answered twice; widgets in other
  // windows keep their keys.
  auto* target = qobject_cast<QWidget*>(watched);
  if (!target || target->window() != window()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // Enter on the number pad carries the keypad modifier, which is dropped so that it counts as
  // plain Enter. Shift+Return or Ctrl+Escape pass on untouched.
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  const bool ret = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  const bool esc = key->key() == Qt::Key_Escape;
  if (modifiers != Qt::NoModifier || (!ret && !esc)) return false;
  if (event->type() == QEvent::ShortcutOverride) {
    // Accepting the override asks Qt to deliver the key as an ordinary key press instead of
    // triggering a shortcut; the KeyPress that follows does the work below.
    event->accept();
    return true;
  }
  // Copied first, because the flow may report a new state during the call and present() then
  // overwrites shown_.
  const std::filesystem::path file = shown_.file;
  if (ret) flow_->startModel3DLoad(file);
  else flow_->dismissModel3DLoadCard();
  return true;
}

} // namespace lanternfly
