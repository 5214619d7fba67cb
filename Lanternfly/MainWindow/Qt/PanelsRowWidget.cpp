/*
 * Shows what is on deck, what is live, or an invitation to drop something, as three panels stacked
 * in one slot. Changes of the deck, the on-deck source and the flip overrides all lead to
 * refresh(), which reads the current state from env_, picks a panel and fills it before it is
 * shown. Buttons act on the objects and callbacks in env_, and the panels follow when those report
 * a change. Files picked in the open dialog are routed to the deck or on deck, and the text for a
 * file that could not be opened stands below the slot.
 */
#include "Lanternfly/MainWindow/Qt/PanelsRowWidget.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "Lanternfly/MainWindow/Model/DropRouter.h"
#include "Lanternfly/MainWindow/Model/LiveDeckClearing.h"
#include "Lanternfly/MainWindow/Qt/AnimatedValue.h"
#include "Lanternfly/MainWindow/Qt/SlideView.h"
#include "Lanternfly/MainWindow/Qt/SymbolIcons.h"
#include "Lanternfly/Slides/BundleFlipOverrides.h"
#include "Lanternfly/Slides/ImageSlideSource.h"
#include "Lanternfly/Slides/OnDeckSource.h"
#include "Lanternfly/Slides/SlideDeck.h"
#include "shared/Slides/WindowCaptureSlideSource.h"

namespace lanternfly::mainwindow {

namespace {

// Shared by both thumbnails and the drop card, so the text beside them starts at the same place
// whichever panel shows. 168 by 94 is close to 16:9.
constexpr int thumbWidth = 168;
constexpr int thumbHeight = 94;

// `colour` is written into a style sheet, so it must be in style sheet syntax, such as "#ff453a"
// or "rgba(...)". Plain text keeps markup in a message from being interpreted.
QLabel* textLabel(const QString& text, int pixelSize, QFont::Weight weight, const char* colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
  return label;
}

// A drag over the window eases the borders to their targeted look.
const ViewMotion dropTargetMotion = ViewMotion::easeOut(0.12);

QColor blend(const QColor& from, const QColor& to, double t) {
  // A value outside 0 to 1 would push the channels out of the range fromRgbF() accepts. Alpha is
  // mixed as well: from 20 to 255 at t = 0.5 gives about 137.
  t = std::clamp(t, 0.0, 1.0);
  return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                          from.blueF() + (to.blueF() - from.blueF()) * t,
                          from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

constexpr const char* primaryText = "rgba(255, 255, 255, 0.92)";
constexpr const char* secondaryText = "rgba(255, 255, 255, 0.55)";

// The round cross of the clear buttons, on a dark disc.
QToolButton* clearButton(const QString& tooltip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::TabFocus); // a click leaves the keys with the main view
  button->setFixedSize(18, 18);
  button->setIconSize(QSize(12, 12));
  button->setIcon(QIcon(symbolPixmap("xmark.circle.fill", 12, QColor(255, 255, 255, 200))));
  // The radius of 9 is half the fixed side of 18, which makes the background a full disc; the two
  // sizes have to change together.
  button->setStyleSheet(QStringLiteral(
      "QToolButton { background: rgba(0, 0, 0, 0.4); border: none; border-radius: 9px; }"
      "QToolButton:hover { background: rgba(0, 0, 0, 0.6); }"));
  return button;
}

// Returns the box to place in a row and hands its layout back through `layout` to be filled. The
// box owns the layout, and `parent` owns the box.
QWidget* column(QWidget* parent, int spacing, QVBoxLayout** layout) {
  auto* box = new QWidget(parent);
  *layout = new QVBoxLayout(box);
  (*layout)->setContentsMargins(0, 0, 0, 0);
  (*layout)->setSpacing(spacing);
  return box;
}

} // namespace

// A class of its own in the mainwindow namespace, apart from the lanternfly::MiddleElidedLabel
// that the load card uses. The expanding policy lets it take the spare width of its column, so a
// name is shortened no more than needed.
MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// full_ keeps the whole text because text() holds the shortened one; eliding that again after a
// resize could never bring letters back. A later setFont() does not elide again, so set the font
// first, as the panels do.
void MiddleElidedLabel::setFullText(const QString& text) {
  full_ = text;
  setToolTip(text);
  elide();
}

// QLabel would ask for the width of its present text and so keep the row from getting narrower. A
// fixed 40 lets the label shrink, and also means that setting the text during a resize does not
// change the minimum width.
QSize MiddleElidedLabel::minimumSizeHint() const { return {40, QLabel::minimumSizeHint().height()}; }

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

// At least 40 pixels are assumed, so a label not yet laid out still gets some text; the next
// resize fits it properly.
void MiddleElidedLabel::elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(width(), 40))); }

// An overlay that draws the outline above the slide picture. It keeps no state: each paint asks
// the owner how far the change to the targeted look has come. The owner is also its parent, so the
// pointer stays valid for the overlay's lifetime.
class PanelThumbnail::Border final : public QWidget {
public:
  explicit Border(PanelThumbnail* owner) : QWidget(owner), owner_(owner) {
    // resizeEvent() raises the border above its siblings, the clear button among them; without
    // this attribute it would take their clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double targeted = std::clamp(owner_->dropTargetBlend(), 0.0, 1.0);
    const double width = 1 + targeted; // 1 at rest, 2 targeted
    // A stroke is centred on its path, so the rectangle is moved in by half the pen width: 0.5 at
    // rest, 1 when targeted. Otherwise the outer half of the line would be clipped at the widget's
    // edge.
    const QRectF r = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    p.setPen(QPen(blend(QColor(255, 255, 255, 20), accentColor(), targeted), width));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 8, 8);
  }

private:
  PanelThumbnail* owner_;
};

PanelThumbnail::PanelThumbnail(QWidget* parent) : QWidget(parent) {
  // The resize event for this size is delivered when the widget is shown, by which time view_ and
  // border_ exist.
  setFixedSize(thumbWidth, thumbHeight);
  view_ = new SlideView(this);
  view_->setCornerRadius(8);
  border_ = new Border(this);
  // Each step of the animation asks the border for a repaint, and the border then reads the new
  // value through dropTargetBlend(). It comes after border_, which its callback uses.
  targeting_ = new AnimatedValue(this, [this] { border_->update(); }, 0);
}

void PanelThumbnail::setDropTargeted(bool targeted) {
  // A repeated call with the same value must not start the animation over.
  if (targeted != dropTargeted_) {
    dropTargeted_ = targeted;
    targeting_->animateTo(targeted ? 1 : 0, dropTargetMotion);
  }
}

double PanelThumbnail::dropTargetBlend() const { return targeting_->value(); }

void PanelThumbnail::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // There is no layout here, so both children are stretched by hand. The border is raised last to
  // stay above the picture.
  view_->setGeometry(rect());
  border_->setGeometry(rect());
  border_->raise();
}

// The button base class supplies clicks and keyboard activation, while paintEvent() draws the
// whole look.
DropHereCard::DropHereCard(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("dropHereCard"));
  setFixedSize(thumbWidth, thumbHeight);
  setToolTip(QStringLiteral("Choose a PDF or image\u2026"));
  setAccessibleName(QStringLiteral("Drop here"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus); // a click leaves the keys with the main view
  // The card draws its own outline, so each animation step repaints all of it.
  targeting_ = new AnimatedValue(this, [this] { update(); }, 0);
}

void DropHereCard::setDropTargeted(bool targeted) {
  if (targeted != dropTargeted_) {
    dropTargeted_ = targeted;
    targeting_->animateTo(targeted ? 1 : 0, dropTargetMotion);
  }
}

double DropHereCard::dropTargetBlend() const { return targeting_->value(); }

void DropHereCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double targeted = std::clamp(dropTargetBlend(), 0.0, 1.0);
  const auto cardPath = [&](double lineWidth) {
    QPainterPath card;
    // Moved in by half the line width, so that a line of 1.5 lies wholly inside the widget instead
    // of being cut at the edge.
    card.addRoundedRect(QRectF(rect()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2), 8, 8);
    return card;
  };
  p.fillPath(cardPath(1.0), QColor(255, 255, 255, 6)); // white at 0.025
  // The dashed resting line gives way to the solid accent one.
  const auto stroke = [&](const QColor& colour, double lineWidth, bool dashed, double weight) {
    // At either end of the animation one of the two outlines has no weight and is left out: the
    // accent line at rest, the dashed one when fully targeted.
    if (weight <= 0) {
      return;
    }
    QColor c = colour;
    // The weight scales the colour's own alpha: the resting white at 77 drops to about 38 halfway
    // through.
    c.setAlphaF(c.alphaF() * weight);
    QPen pen(c, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    if (dashed) {
      // Qt measures dashes in pen widths. Dividing by the width keeps them 4 pixels long with gaps
      // of 3, whatever the line width.
      pen.setDashPattern({4.0 / lineWidth, 3.0 / lineWidth});
    }
    p.strokePath(cardPath(lineWidth), pen);
  };
  // The two weights add up to 1, which makes a cross-fade. At 0.5 the dashed line is at half
  // strength and the accent line, 1.25 wide, is too.
  stroke(QColor(255, 255, 255, 77), 1.0, true, 1 - targeted);
  stroke(accentColor(), 1.0 + 0.5 * targeted, false, targeted);
  const QColor secondary(255, 255, 255, 140);
  const QPixmap symbol = symbolPixmap("square.and.arrow.down.on.square", 18, secondary, devicePixelRatioF());
  QFont font = this->font();
  font.setPixelSize(11);
  font.setWeight(QFont::Medium);
  const int textHeight = QFontMetrics(font).height();
  // Centres the symbol, a gap of 6 and the text as one block. With a text height of 14 the block
  // is 38 high and starts at (94 - 38) / 2 = 28.
  const double top = (height() - (18 + 6 + textHeight)) / 2.0;
  p.drawPixmap(QPointF((width() - 18) / 2.0, top), symbol);
  p.setFont(font);
  p.setPen(secondary);
  p.drawText(QRectF(0, top + 18 + 6, width(), textHeight), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Drop here"));
}

// The environment must bring a deck, an on-deck source, an appearance driver and a main object, as
// they are dereferenced here. flipOverrides may be null, and the goLive and pickWindow callbacks
// may be empty. The parameter is moved into env_, so the body has to read env_.
PanelsRowWidget::PanelsRowWidget(PanelsEnvironment environment, QWidget* parent)
    : QWidget(parent), env_(std::move(environment)) {
  setObjectName(QStringLiteral("panelsRow"));
  // Bordered buttons drawn for the window's dark backdrop.
  setStyleSheet(QStringLiteral(
      "#windowShareButton, #shareWindowButton, #previousSlide, #nextSlide {"
      " color: rgba(255, 255, 255, 0.92); background: rgba(255, 255, 255, 0.08);"
      " border: 1px solid rgba(255, 255, 255, 0.14); border-radius: 5px; padding: 3px 8px; }"
      "#windowShareButton:hover, #shareWindowButton:hover, #previousSlide:hover, #nextSlide:hover {"
      " background: rgba(255, 255, 255, 0.14); }"
      "#previousSlide:disabled, #nextSlide:disabled { background: rgba(255, 255, 255, 0.03);"
      " border-color: rgba(255, 255, 255, 0.06); }"));
  // The callbacks hold their own copy of env_.deck, not `this`, and ask for the source at the
  // moment it is needed.
  clearing_ = std::make_unique<LiveDeckClearing>(
      *env_.appearanceDriver, *env_.main,
      LiveDeckClearing::Targets{[deck = env_.deck] { return deck->source(); }, [deck = env_.deck] { deck->clearSource(); },
                                env_.setSlideVisible});
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(16);
  slot_ = new QStackedWidget(this);
  onDeckPanel_ = buildOnDeckPanel();
  livePanel_ = buildLivePanel();
  emptyPanel_ = buildEmptyPanel();
  slot_->addWidget(onDeckPanel_);
  slot_->addWidget(livePanel_);
  slot_->addWidget(emptyPanel_);
  // Under whichever panel shows, the last file that could not be opened:
  // with something live the empty panel, and what it said, is not there.
  auto* panelColumn = new QVBoxLayout;
  panelColumn->setContentsMargins(0, 0, 0, 0);
  panelColumn->setSpacing(6);
  panelColumn->addWidget(slot_);
  loadFailure_ = textLabel(QString(), 11, QFont::Normal, "#ff453a", this);
  loadFailure_->setObjectName(QStringLiteral("loadFailure"));
  loadFailure_->setWordWrap(true);
  loadFailure_->setMaximumHeight(2 * loadFailure_->fontMetrics().lineSpacing() + 2); // at most two lines
  loadFailure_->hide();
  panelColumn->addWidget(loadFailure_);
  panelColumn->addStretch(1);
  row_->addLayout(panelColumn, 1);
  // Shown and hidden together with the model card, so that no gap is left at the end of the row
  // when there is no card to show.
  modelCardSpacer_ = new QWidget(this);
  modelCardSpacer_->setFixedWidth(16);
  modelCardSpacer_->hide();
  row_->addWidget(modelCardSpacer_);

  auto follow = [this](platform::ObservationPhase phase, std::string_view) {
    // refresh() reads the sources back from env_, so it has to wait until the change has been
    // made; other phases are ignored.
    if (phase == platform::ObservationPhase::DidChange) {
      refresh();
    }
  };
  // Created before it is observed. The current text is then shown by hand, so that the label does
  // not depend on a later change.
  loadFailures_ = std::make_unique<LoadFailureNotice>(*env_.deck, *env_.onDeck);
  loadFailureSubscription_ =
      loadFailures_->text.observe([this](const std::optional<std::string>& text) { showLoadFailure(text); });
  showLoadFailure(loadFailures_->text.get());
  deckSubscription_ = env_.deck->observe(follow);
  onDeckSubscription_ = env_.onDeck->observe(follow);
  // Without overrides there is nothing to observe, and the refresh functions show the thumbnails
  // unflipped.
  if (env_.flipOverrides != nullptr) {
    flipSubscription_ = env_.flipOverrides->observe([this](const BundleFlipOverrides::Overrides&) { refresh(); });
  }
  // The first fill. It comes last because it needs all three panels in the slot.
  refresh();
}

// Cancelled by hand before the members and child widgets go, because the callbacks use `this` and
// would otherwise reach widgets that are being destroyed.
PanelsRowWidget::~PanelsRowWidget() {
  deckSubscription_.cancel();
  onDeckSubscription_.cancel();
  flipSubscription_.cancel();
  loadFailureSubscription_.cancel();
}

// Builds the fixed parts once; refreshOnDeck() later fills in the picture, its flip and the name.
QWidget* PanelsRowWidget::buildOnDeckPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("onDeckPanel"));
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  onDeckThumbnail_ = new PanelThumbnail(panel);
  auto* clear = clearButton(QString::fromLatin1(clearOnDeckTooltip), onDeckThumbnail_);
  clear->setObjectName(QStringLiteral("clearOnDeck"));
  // The button is a child of the thumbnail and placed by hand: 168 - 6 - 18 = 144 puts it 6 pixels
  // from the right edge and 6 from the top.
  clear->move(thumbWidth - 6 - clear->width(), 6);
  // No refresh here: the panel changes when the on-deck source reports that it was cleared.
  connect(clear, &QToolButton::clicked, this, [this] { env_.onDeck->clear(); });
  row->addWidget(onDeckThumbnail_, 0, Qt::AlignTop);

  QVBoxLayout* info = nullptr;
  QWidget* infoBox = column(panel, 8, &info);
  onDeckName_ = new MiddleElidedLabel(infoBox);
  QFont nameFont = onDeckName_->font();
  nameFont.setPixelSize(13);
  onDeckName_->setFont(nameFont);
  onDeckName_->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(primaryText)));
  info->addWidget(onDeckName_);
  info->addWidget(textLabel(QString::fromLatin1(onDeckNote), 12, QFont::Normal, secondaryText, infoBox));
  auto* goLive = new QPushButton(QString::fromLatin1(goLiveTitle), infoBox);
  goLive->setObjectName(QStringLiteral("goLiveButton"));
  goLive->setToolTip(QString::fromLatin1(goLiveTooltip));
  QFont buttonFont = goLive->font();
  buttonFont.setPixelSize(12);
  buttonFont.setWeight(QFont::Medium);
  goLive->setFont(buttonFont);
  goLive->setCursor(Qt::PointingHandCursor);
  goLive->setFocusPolicy(Qt::TabFocus); // a click leaves the keys with the main view
  // The accent colour is written into the sheet as text when the panel is built. darker(120)
  // divides its brightness by 1.2 for the pressed look.
  goLive->setStyleSheet(QStringLiteral(
      "QPushButton { background: %1; color: white; border: none; border-radius: 5px; padding: 3px 10px; }"
      "QPushButton:pressed { background: %2; }")
                            .arg(accentColor().name(), accentColor().darker(120).name()));
  connect(goLive, &QPushButton::clicked, this, [this] {
    // An environment without this callback leaves the button without effect.
    if (env_.goLive) {
      env_.goLive();
    }
  });
  info->addWidget(goLive, 0, Qt::AlignLeft);
  info->addStretch(1);
  row->addWidget(infoBox, 1, Qt::AlignTop);
  return panel;
}

// Builds the fixed parts once; refreshLive() later sets the picture, name, status, chevrons and
// the window button's title.
QWidget* PanelsRowWidget::buildLivePanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("livePanel"));
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  liveThumbnail_ = new PanelThumbnail(panel);
  // The live picture is dimmed and partly drained of colour, unlike the on-deck one. refreshLive()
  // replaces the image and the flip, so these two settings need to be made just once.
  liveThumbnail_->view()->setImageOpacity(0.45);
  liveThumbnail_->view()->setSaturation(0.7);
  auto* badge = new QLabel(liveThumbnail_);
  badge->setObjectName(QStringLiteral("liveBadge"));
  // Rich text is needed for the red dot. The text is a fixed string, so no file name can bring
  // markup into it.
  badge->setTextFormat(Qt::RichText);
  QFont badgeFont = badge->font();
  badgeFont.setPixelSize(9);
  badgeFont.setWeight(QFont::DemiBold);
  badgeFont.setStyleHint(QFont::Monospace);
  badgeFont.setFamily(QStringLiteral("monospace"));
  badge->setFont(badgeFont);
  badge->setText(QStringLiteral("<span style=\"color:#ff453a\">\u25CF</span>&nbsp;LIVE"));
  // Gives screen readers the bare word in place of the markup and the dot.
  badge->setAccessibleName(QStringLiteral("LIVE"));
  badge->setStyleSheet(QStringLiteral(
      "#liveBadge { color: white; background: rgba(0, 0, 0, 0.55); border-radius: 8px; padding: 3px 6px; }"));
  // The badge is in no layout, so it has to be sized by hand, and after the font, text and style
  // sheet are set, since the padding counts too.
  badge->adjustSize();
  badge->move(6, 6);
  auto* clear = clearButton(QString::fromLatin1(clearLiveTooltip), liveThumbnail_);
  clear->setObjectName(QStringLiteral("clearLive"));
  clear->move(thumbWidth - 6 - clear->width(), 6);
  connect(clear, &QToolButton::clicked, this, [this] { clearLive(); });
  row->addWidget(liveThumbnail_, 0, Qt::AlignTop);

  QVBoxLayout* info = nullptr;
  QWidget* infoBox = column(panel, 6, &info);
  liveName_ = new MiddleElidedLabel(infoBox);
  QFont nameFont = liveName_->font();
  nameFont.setPixelSize(13);
  liveName_->setFont(nameFont);
  liveName_->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(primaryText)));
  info->addWidget(liveName_);
  liveStatus_ = textLabel(QString(), 12, QFont::Normal, secondaryText, infoBox);
  liveStatus_->setObjectName(QStringLiteral("liveStatus"));
  info->addWidget(liveStatus_);
  auto* controls = new QHBoxLayout;
  controls->setSpacing(8);
  const QColor glyph(255, 255, 255, 220);
  previous_ = new QToolButton(infoBox);
  previous_->setObjectName(QStringLiteral("previousSlide"));
  previous_->setIcon(QIcon(symbolPixmap("chevron.left", 12, glyph)));
  previous_->setToolTip(QStringLiteral("Previous slide (\u2190)"));
  previous_->setAccessibleName(QStringLiteral("Previous slide"));
  next_ = new QToolButton(infoBox);
  next_->setObjectName(QStringLiteral("nextSlide"));
  next_->setIcon(QIcon(symbolPixmap("chevron.right", 12, glyph)));
  next_->setToolTip(QStringLiteral("Next slide (\u2192)"));
  next_->setAccessibleName(QStringLiteral("Next slide"));
  // Both chevrons name the button as the trigger, so the deck can tell these steps from ones
  // started in another way. Whether a step is possible is settled in refreshLive(), which enables
  // or disables them.
  connect(previous_, &QToolButton::clicked, this, [this] { env_.deck->previousSlide(SlideAdvanceTrigger::button); });
  connect(next_, &QToolButton::clicked, this, [this] { env_.deck->nextSlide(SlideAdvanceTrigger::button); });
  // Left without a title here; the title and tooltip depend on the live source and are set in
  // refreshLive().
  windowButton_ = new QPushButton(infoBox);
  windowButton_->setObjectName(QStringLiteral("windowShareButton"));
  windowButton_->setIcon(QIcon(symbolPixmap("macwindow.on.rectangle", 12, glyph)));
  QFont small = windowButton_->font();
  small.setPixelSize(12);
  windowButton_->setFont(small);
  connect(windowButton_, &QPushButton::clicked, this, [this] {
    if (env_.pickWindow) {
      env_.pickWindow();
    }
  });
  // A click leaves the keys with the main view.
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(previous_), static_cast<QAbstractButton*>(next_),
                             static_cast<QAbstractButton*>(windowButton_)}) {
    b->setFocusPolicy(Qt::TabFocus);
  }
  controls->addWidget(previous_);
  controls->addWidget(next_);
  controls->addWidget(windowButton_);
  controls->addStretch(1);
  info->addLayout(controls);
  info->addStretch(1);
  row->addWidget(infoBox, 1, Qt::AlignTop);
  return panel;
}

// The texts and buttons here are fixed, so refresh() has nothing to fill in when it shows this
// panel.
QWidget* PanelsRowWidget::buildEmptyPanel() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("emptySourcePanel"));
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  dropCard_ = new DropHereCard(panel);
  // The card takes drops and clicks alike: a click opens the file dialog for the same kinds of
  // file.
  connect(dropCard_, &QAbstractButton::clicked, this, [this] { presentOpenPanel(); });
  row->addWidget(dropCard_, 0, Qt::AlignTop);

  QVBoxLayout* texts = nullptr;
  QWidget* textBox = column(panel, 6, &texts);
  texts->addWidget(textLabel(QStringLiteral("Drop a PDF, image, or window"), 13, QFont::Medium, primaryText, textBox));
  texts->addWidget(
      textLabel(QStringLiteral("Or capture any window for a live share."), 12, QFont::Normal, secondaryText, textBox));
  auto* share = new QPushButton(QStringLiteral("Share a window\u2026"), textBox);
  share->setObjectName(QStringLiteral("shareWindowButton"));
  share->setFocusPolicy(Qt::TabFocus); // a click leaves the keys with the main view
  share->setIcon(QIcon(symbolPixmap("macwindow.on.rectangle", 12, QColor(255, 255, 255, 220))));
  QFont small = share->font();
  small.setPixelSize(12);
  share->setFont(small);
  connect(share, &QPushButton::clicked, this, [this] {
    if (env_.pickWindow) {
      env_.pickWindow();
    }
  });
  texts->addSpacing(2);
  texts->addWidget(share, 0, Qt::AlignLeft);
  texts->addStretch(1);
  row->addWidget(textBox, 1, Qt::AlignTop);
  return panel;
}

void PanelsRowWidget::setDropTargeted(bool targeted) {
  // All three are set, including the two that are hidden, so that a panel which comes up in the
  // middle of a drag already has the right look.
  onDeckThumbnail_->setDropTargeted(targeted);
  liveThumbnail_->setDropTargeted(targeted);
  dropCard_->setDropTargeted(targeted);
}

// The row takes ownership of `card` through setParent(). A card set before is deleted once control
// is back in the event loop, and null just removes it.
void PanelsRowWidget::setModel3DCard(QWidget* card) {
  if (modelCard_ != nullptr) {
    modelCard_->deleteLater();
  }
  modelCard_ = card;
  if (card != nullptr) {
    card->setParent(this);
    card->setFixedHeight(64);
    row_->addWidget(card, 0, Qt::AlignTop);
    // setParent() hides a widget, so its visibility has to be set afterwards. It comes from the
    // remembered flag, which lets setModel3DInstalled() be called before or after the card
    // arrives.
    card->setVisible(model3DInstalled_);
  }
}

void PanelsRowWidget::setModel3DInstalled(bool installed) {
  model3DInstalled_ = installed;
  modelCardSpacer_->setVisible(installed);
  if (modelCard_ != nullptr) {
    modelCard_->setVisible(installed);
  }
}

void PanelsRowWidget::refresh() {
  // The choice rests on two facts alone: whether something is on deck and whether something is
  // live. Just the chosen panel is refreshed, before it comes to the front, so a hidden panel may
  // hold old content but is brought up to date before it shows again.
  shown_ = choosePanel(env_.onDeck->source() != nullptr, env_.deck->source() != nullptr);
  switch (shown_) {
  case PanelKind::onDeck:
    refreshOnDeck();
    slot_->setCurrentWidget(onDeckPanel_);
    break;
  case PanelKind::live:
    refreshLive();
    slot_->setCurrentWidget(livePanel_);
    break;
  case PanelKind::empty:
    slot_->setCurrentWidget(emptyPanel_);
    break;
  }
}

void PanelsRowWidget::refreshOnDeck() {
  const std::shared_ptr<SlideSource>& source = env_.onDeck->source();
  onDeckThumbnail_->view()->setImage(env_.onDeck->currentTexture());
  // The null check has to come first, as the overrides are dereferenced in the second half. The
  // result is set each time, so a flip from an earlier source does not linger.
  onDeckThumbnail_->view()->setFlippedVertically(env_.flipOverrides != nullptr &&
                                                 thumbnailIsFlipped(source.get(), *env_.flipOverrides));
  onDeckName_->setFullText(QString::fromStdString(panelTitle(env_.onDeck->displayName())));
}

void PanelsRowWidget::refreshLive() {
  SlideDeck& deck = *env_.deck;
  const std::shared_ptr<SlideSource>& source = deck.source();
  liveThumbnail_->view()->setImage(deck.currentTexture());
  liveThumbnail_->view()->setFlippedVertically(env_.flipOverrides != nullptr &&
                                               thumbnailIsFlipped(source.get(), *env_.flipOverrides));
  liveName_->setFullText(QString::fromStdString(panelTitle(deck.sourceDisplayName())));
  // A window capture is recognised by the type of its source; with no source the cast gives null,
  // so it counts as no capture, with 0 slides. The status text and the controls are both derived
  // from this one state and cannot disagree.
  const LiveDeckState state{dynamic_cast<const WindowCaptureSlideSource*>(source.get()) != nullptr,
                            deck.currentIndex(), source ? source->slideCount() : 0, deck.canGoNext()};
  liveStatus_->setText(QString::fromStdString(liveStatusText(state)));
  const LiveControls controls = liveControls(state);
  // Visibility and enabling are separate: the chevrons can be hidden altogether, or stay visible
  // while one of them is disabled because there is no slide in that direction.
  previous_->setVisible(controls.showsChevrons);
  next_->setVisible(controls.showsChevrons);
  previous_->setEnabled(controls.previousEnabled);
  next_->setEnabled(controls.nextEnabled);
  windowButton_->setText(QString::fromStdString(controls.windowButtonTitle));
  windowButton_->setToolTip(QString::fromStdString(controls.windowButtonTooltip));
}

void PanelsRowWidget::showLoadFailure(const std::optional<std::string>& text) {
  loadFailure_->setText(text ? QString::fromStdString(*text) : QString());
  // Without a text the label is hidden, not just emptied, so that it takes no room under the
  // panels.
  loadFailure_->setVisible(text.has_value());
}

void PanelsRowWidget::presentOpenPanel() {
  // The dialog is made at the first use and then kept. The signal is connected in here as well, so
  // opening it again does not route a chosen file twice.
  if (openPanel_ == nullptr) {
    openPanel_ = new QFileDialog(this);
    openPanel_->setObjectName(QStringLiteral("openPanel"));
    openPanel_->setFileMode(QFileDialog::ExistingFile);
    openPanel_->setAcceptMode(QFileDialog::AcceptOpen);
    openPanel_->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    openPanel_->setWindowTitle(QStringLiteral("Pick a PDF or image to put on deck."));
    // Both cases are listed because name filters can be case-sensitive: "png" adds "*.png" and
    // "*.PNG". The extensions are expected without their dot.
    QStringList patterns{QStringLiteral("*.pdf"), QStringLiteral("*.PDF")};
    for (const std::string& ext : ImageSlideSource::supportedExtensions()) {
      patterns << QStringLiteral("*.") + QString::fromStdString(ext)
               << QStringLiteral("*.") + QString::fromStdString(ext).toUpper();
    }
    openPanel_->setNameFilter(QStringLiteral("PDF or image (%1)").arg(patterns.join(QLatin1Char(' '))));
    connect(openPanel_, &QFileDialog::fileSelected, this, [this](const QString& file) {
      // The modifiers at this moment, not those of the click that opened it.
      const bool shift = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
      routeChosenFile(file.toStdString(), shift);
    });
  }
  // Non-modal, so the window stays usable while a file is being picked. If the dialog is already
  // open, show() changes nothing and raise() brings it to the front.
  openPanel_->setWindowModality(Qt::NonModal);
  openPanel_->show();
  openPanel_->raise();
}

void PanelsRowWidget::routeChosenFile(const std::filesystem::path& file, bool shiftHeld) {
  // The namespace is needed: inside the class the plain name means this method. The free function
  // chooses the route, and this one carries it out on the on-deck source or the live deck.
  switch (mainwindow::routeChosenFile(file, shiftHeld)) {
  case ChosenFileRoute::onDeckPDF: env_.onDeck->loadPDF(file); break;
  case ChosenFileRoute::onDeckImage: env_.onDeck->loadImage(file); break;
  case ChosenFileRoute::livePDF: env_.deck->loadPDF(file); break;
  case ChosenFileRoute::liveImage: env_.deck->loadImage(file); break;
  // A file of another kind is not dropped silently: the refusal is given to loadFailures_ with its
  // reason, the same object whose text shows under the panels.
  case ChosenFileRoute::ignored: loadFailures_->refuse(file, DropRouter::unsupportedFileReason); break;
  }
}

// Goes through the helper instead of clearing the deck directly, because the helper also has the
// appearance driver and the callback for the slide's visibility.
void PanelsRowWidget::clearLive() { clearing_->clearLive(); }

} // namespace lanternfly::mainwindow
