/*
 * Draws a fixed-width, non-modal dialog whose body is thrown away and built anew from the
 * SetupSheetModel, while the footer button stays for the dialog's whole life. Model changes go to
 * scheduleRebuild(), which queues one rebuild() for the next event-loop turn. rebuild() chooses
 * between the steps and the completion message, then fits the height to the result. Clicks run
 * actions supplied by the model, and whatever they change comes back by the same route. Closing is
 * only ever requested through onCloseRequested; the sheet does not hide itself.
 */
#include "Lanternfly/Onboarding/Widgets/SetupSheet.h"

#include <algorithm>

#include <QCloseEvent>
#include <QIcon>
#include <QPainter>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Lanternfly/Onboarding/Widgets/OnboardingWidgets.h"

namespace lanternfly {

namespace {

// Plain text format shows "<" and "&" in model text literally. styledLabel() switches the format
// only when it has bold runs to draw.
QLabel* textLabel(const QString& text, int pixelSize, QFont::Weight weight, bool secondary, QWidget* parent) {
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

// Bold runs become <b>; every run is escaped, so no text is ever read as markup.
QLabel* styledLabel(const StyledText& text, int pixelSize, QWidget* parent) {
  // Without a bold run the label stays plain text and text() returns the message unchanged, so
  // "<b>bold</b> & broken" appears exactly as written.
  bool anyBold = std::any_of(text.begin(), text.end(), [](const StyledRun& r) { return r.bold; });
  QLabel* label = textLabel(QString::fromStdString(plainString(text)), pixelSize, QFont::Normal, true, parent);
  if (anyBold) {
    QString html;
    for (const StyledRun& run : text) {
      // Escaping comes before the tags are added: a bold run "a<b" becomes "<b>a&lt;b</b>", where
      // only the outer tags count as markup.
      QString escaped = QString::fromStdString(run.text).toHtmlEscaped();
      html += run.bold ? "<b>" + escaped + "</b>" : escaped;
    }
    label->setTextFormat(Qt::RichText);
    label->setText(html);
  }
  return label;
}

// QFrame draws its line inside the contents margins, so the left margin moves the start of the
// line in by leadingInset.
QFrame* divider(int leadingInset, QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  line->setContentsMargins(leadingInset, 0, 0, 0);
  return line;
}

QColor translucent(QColor c, qreal alpha) {
  c.setAlphaF(alpha);
  return c;
}

} // namespace

SetupSheet::SetupSheet(SetupSheetModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setWindowModality(Qt::NonModal);
  setFixedWidth(kWidth);
  setMinimumHeight(kMinimumHeight);
  setWindowTitle(QStringLiteral("Welcome to Lanternfly"));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(28, 28, 28, 28);
  outer->setSpacing(0);
  body_ = new QVBoxLayout();
  body_->setSpacing(0);
  outer->addLayout(body_);
  outer->addSpacing(22);
  // Takes the spare height when the body is short, keeping the footer at the bottom.
  outer->addStretch(1);

  auto* footer = new QHBoxLayout();
  footer->addStretch(1);
  footerButton_ = new QPushButton(QStringLiteral("Take me there"), this);
  footerButton_->setObjectName("takeMeThere");
  footerButton_->setMinimumWidth(140);
  footerButton_->setMinimumHeight(32);
  // Return anywhere in the dialog presses this button, but only while it is enabled. Other buttons
  // must not be auto-default, or they would take over Return when focused.
  footerButton_->setDefault(true);
  // Disabled, it still reads (about 4.5:1): the secondary label colour on
  // the button grey.
  footerButton_->setStyleSheet(
      "QPushButton { background-color: palette(highlight); color: palette(highlighted-text); border: none;"
      " border-radius: 7px; padding: 7px 16px; font-size: 14px; }"
      "QPushButton:disabled { background-color: #3a3a3c; color: rgba(235, 235, 245, 153); }");
  connect(footerButton_, &QPushButton::clicked, this, [this] { model_.takeMeThere(); });
  footer->addWidget(footerButton_);
  outer->addLayout(footer);

  subscriptions_ = model_.observe([this] { scheduleRebuild(); });
  // The first fill runs directly, so the sheet has its content and height before it is shown.
  rebuild();
}

// The callbacks capture `this`, so they are dropped before the rest of the sheet is torn down.
SetupSheet::~SetupSheet() { subscriptions_.clear(); }

// QDialog::reject() would hide the dialog, so it is not called. With no handler set, Escape does
// nothing.
void SetupSheet::reject() {
  // Escape asks as the close button does; the sheet stays until the
  // application's flag puts it away.
  if (onCloseRequested) {
    onCloseRequested();
  }
}

// Ignoring the event refuses the close. The base handler is left out because it calls reject(),
// which would ask onCloseRequested a second time.
void SetupSheet::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (onCloseRequested) {
    onCloseRequested();
  }
}

void SetupSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs on each show event, so a sheet that is hidden and shown again tells the model again.
  model_.appeared();
}

void SetupSheet::scheduleRebuild() {
  // A change may come from a button's own click: rebuild after the click
  // returns, once for any number of changes in the same turn.
  if (rebuildPending_) {
    return;
  }
  rebuildPending_ = true;
  QTimer::singleShot(0, this, [this] {
    // A direct rebuild() may have run since the timer was queued. It cleared the flag, so the
    // queued one has nothing left to do.
    if (rebuildPending_) {
      rebuild();
    }
  });
}

// Deletes the old content at once, so it must not run inside a signal from one of that content's
// own buttons; scheduleRebuild() is the way from there. Pointers to widgets inside the old content
// dangle afterwards and have to be looked up again.
void SetupSheet::rebuild() {
  rebuildPending_ = false;
  // Null on the first call, which delete accepts. Deleting the widget also removes it from body_'s
  // layout.
  delete content_;
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Read once, so the body and the footer button below cannot disagree about whether setup is
  // complete.
  bool complete = model_.isSetupComplete();
  if (!complete) {
    auto* header = new QWidget(content_);
    header->setObjectName("welcomeHeader");
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(8);
    headerColumn->addWidget(textLabel("Welcome to Lanternfly", 20, QFont::DemiBold, false, header));
    headerColumn->addWidget(
        textLabel("Let's get you set up as a camera. Three steps, two minutes.", 13, QFont::Normal, true, header));
    column->addWidget(header);
    column->addSpacing(18);
    column->addWidget(divider(0, content_));
    column->addSpacing(18);
    column->addWidget(buildSteps());
    column->addSpacing(12);
    column->addWidget(buildScreenRecordingCard());
    column->addSpacing(24);
    column->addWidget(buildNextStepHint());
  } else {
    column->addWidget(buildCompletionMessage());
  }
  body_->addWidget(content_);
  content_->show(); // now, so its height counts below
  footerButton_->setEnabled(complete);
  fitHeight();
}

// Unlike a plain minimum, this also shrinks the sheet. Steps that need 610 give 480 x 610, and a
// completion message that needs 300 brings it back to the 480 minimum. The minimum is set before
// the resize, because the previous, larger one would otherwise stop the sheet from shrinking.
void SetupSheet::fitHeight() {
  // Wrapped texts make the height depend on the fixed width; a window's
  // minimum size does not follow that by itself.
  layout()->activate();
  int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kWidth) : layout()->totalSizeHint().height();
  int height = std::max(kMinimumHeight, needed);
  setMinimumHeight(height);
  resize(kWidth, height);
}

QWidget* SetupSheet::buildSteps() {
  auto* steps = new QWidget(content_);
  auto* column = new QVBoxLayout(steps);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(buildStepRow(1, model_.cameraStep()));
  column->addWidget(divider(36, steps));
  column->addWidget(buildStepRow(2, model_.extensionStep()));
  // buildMountedCopiesWarning() dereferences this optional, so the check is its precondition. The
  // warning sits under step 2, before the divider.
  if (model_.mountedCopiesMessage()) {
    column->addWidget(buildMountedCopiesWarning());
  }
  column->addWidget(divider(36, steps));
  column->addWidget(buildStepRow(3, model_.approvalStep()));
  return steps;
}

// The number is drawn in the badge and also ends the object names, as in "stepRow2" and
// "stepTitle2", which is how a row is found again after a rebuild. The detail and the button
// column are left out when the step has none.
QWidget* SetupSheet::buildStepRow(int number, const SetupStep& step) {
  auto* row = new QWidget(content_);
  row->setObjectName(QString("stepRow%1").arg(number));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 10, 0, 10);
  layout->setSpacing(12);
  layout->setAlignment(Qt::AlignTop);

  auto* badgeColumn = new QVBoxLayout();
  badgeColumn->setContentsMargins(0, 1, 0, 0);
  auto* badge = new StepBadge(step.state, number, row);
  badge->setObjectName(QString("stepBadge%1").arg(number));
  badgeColumn->addWidget(badge);
  badgeColumn->addStretch(1);
  layout->addLayout(badgeColumn);

  auto* text = new QVBoxLayout();
  text->setSpacing(4);
  bool done = step.state == SetupStepState::done;
  // A done step is toned down three ways: normal weight, secondary colour and, below, a strike
  // through the title.
  QLabel* title = textLabel(QString::fromStdString(step.title), 14, done ? QFont::Normal : QFont::Medium, done, row);
  title->setObjectName(QString("stepTitle%1").arg(number));
  if (done) {
    QFont f = title->font();
    f.setStrikeOut(true);
    title->setFont(f);
  }
  text->addWidget(title);
  if (step.detail) {
    QLabel* detail = styledLabel(*step.detail, 12, row);
    detail->setObjectName(QString("stepDetail%1").arg(number));
    text->addWidget(detail);
  }
  text->addStretch(1);
  layout->addLayout(text, 1);
  layout->addSpacing(8);

  if (!step.actions.empty()) {
    auto* buttons = new QVBoxLayout();
    buttons->setSpacing(8);
    for (const SetupItemAction& action : step.actions) {
      // With an alignment given, each button keeps its own width instead of being stretched to the
      // widest in the column.
      buttons->addWidget(makeActionButton(action, row), 0, Qt::AlignRight);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
  }
  return row;
}

// Call only while the model has a mounted-copies message. The warning holds that message and one
// button for each eject action, in the model's order.
QWidget* SetupSheet::buildMountedCopiesWarning() {
  QColor yellow(255, 204, 0);
  auto* card = new RoundedCard(6, translucent(yellow, 0.06), translucent(yellow, 0.18), 0.5, content_);
  card->setObjectName("mountedCopiesWarning");
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(10 + 24, 10, 10, 10);
  column->setSpacing(8);
  auto* messageRow = new QHBoxLayout();
  messageRow->setSpacing(8);
  auto* icon = new QLabel(card);
  icon->setPixmap(iconPixmap("drive-removable-media", 12, yellow));
  icon->setAlignment(Qt::AlignTop);
  messageRow->addWidget(icon, 0, Qt::AlignTop);
  QLabel* message = textLabel(QString::fromStdString(*model_.mountedCopiesMessage()), 11, QFont::Normal, true, card);
  messageRow->addWidget(message, 1);
  column->addLayout(messageRow);
  for (const SetupItemAction& action : model_.ejectActions()) {
    auto* button = new QPushButton(buttonText(action.label), card);
    // Keeps Return on the footer button even when an eject button has the focus.
    button->setAutoDefault(false);
    QFont f = button->font();
    f.setPixelSize(11);
    button->setFont(f);
    // Copied for the lambda, because `action` is only a reference that ends with this loop pass.
    // The button is the connection's context, so the connection ends when a rebuild deletes it.
    std::function<void()> run = action.action;
    connect(button, &QPushButton::clicked, button, [run] { run(); });
    column->addWidget(button, 0, Qt::AlignLeft);
  }
  return card;
}

QWidget* SetupSheet::buildScreenRecordingCard() {
  ScreenRecordingStep step = model_.screenRecordingStep();
  auto* card = new RoundedCard(8, translucent(palette().color(QPalette::WindowText), 0.04),
                               translucent(palette().color(QPalette::WindowText), 0.06), 0.5, content_);
  card->setObjectName("screenRecordingCard");
  auto* layout = new QHBoxLayout(card);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(12);

  auto* icon = new QLabel(card);
  icon->setFixedSize(24, 24);
  // The object name records which of the two icons is shown.
  icon->setObjectName(step.authorized ? "screenRecordingCheck" : "screenRecordingWindowIcon");
  // 40 device pixels at a ratio of 2 make a 20 x 20 drawing area. The 18 x 18 checkmark placed at
  // (1, 1) leaves one unit free on each side. The ratio is set before the painter opens, so that
  // the painter works in those units.
  QPixmap pixmap(40, 40);
  pixmap.fill(Qt::transparent);
  pixmap.setDevicePixelRatio(2);
  if (step.authorized) {
    // The painter ends with this block, before the pixmap is handed to the label.
    QPainter p(&pixmap);
    paintCheckmark(p, QRectF(1, 1, 18, 18));
  } else {
    pixmap = iconPixmap("window-new", 16, palette().color(QPalette::PlaceholderText));
  }
  icon->setPixmap(pixmap);
  icon->setAlignment(Qt::AlignCenter);
  auto* iconColumn = new QVBoxLayout();
  iconColumn->setContentsMargins(0, 1, 0, 0);
  iconColumn->addWidget(icon);
  iconColumn->addStretch(1);
  layout->addLayout(iconColumn);

  auto* text = new QVBoxLayout();
  text->setSpacing(4);
  text->addWidget(textLabel(QString::fromStdString(step.title), 13, QFont::Medium, false, card));
  text->addWidget(textLabel(QString::fromStdString(step.detail), 12, QFont::Normal, true, card));
  text->addStretch(1);
  layout->addLayout(text, 1);
  layout->addSpacing(8);
  if (!step.actions.empty()) {
    auto* buttons = new QVBoxLayout();
    buttons->setSpacing(6);
    for (const SetupItemAction& action : step.actions) {
      buttons->addWidget(makeActionButton(action, card), 0, Qt::AlignRight);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
  }
  return card;
}

QWidget* SetupSheet::buildNextStepHint() {
  // A stroke width of zero and a transparent stroke colour leave the fill alone to mark the card.
  auto* card = new RoundedCard(10, translucent(palette().color(QPalette::WindowText), 0.06), Qt::transparent,
                               0, content_);
  card->setObjectName("nextStepHint");
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(14, 14, 14, 14);
  layout->addWidget(textLabel(QString::fromStdString(model_.nextStepHint()), 14, QFont::Normal, false, card));
  return card;
}

// Takes the place of the header, steps, card and hint all at once. The actions follow the texts in
// the model's order, left-aligned at their own widths.
QWidget* SetupSheet::buildCompletionMessage() {
  auto* message = new QWidget(content_);
  message->setObjectName("completionMessage");
  auto* column = new QVBoxLayout(message);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(18);
  column->addWidget(textLabel("You did it. Here we go.", 28, QFont::DemiBold, false, message));
  column->addWidget(
      textLabel(QString::fromStdString(model_.completionDetail()), 15, QFont::Normal, false, message));
  for (const SetupItemAction& action : model_.completionActions()) {
    column->addWidget(makeActionButton(action, message), 0, Qt::AlignLeft);
  }
  return message;
}

} // namespace lanternfly
