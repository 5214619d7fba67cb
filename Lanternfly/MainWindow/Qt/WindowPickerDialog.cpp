/*
 * Shows the picker model as a modal dialog and ties that dialog's life to the hand-off's picking
 * flag. Model notifications reach sync(), which either rebuilds the content panel or refreshes the
 * existing rows, and then updates the buttons. User actions go the other way, into the model,
 * whose callbacks pass the selection or the cancel to the hand-off. When the flag falls, the
 * presenter closes the model, hides the dialog and deletes both on a later turn. Provider, model
 * and dialog are created in that order and destroyed in the reverse one.
 */
#include "Lanternfly/MainWindow/Qt/WindowPickerDialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Lanternfly/MainWindow/Qt/WindowPickerRows.h"
#include "Lanternfly/Onboarding/Widgets/OnboardingWidgets.h"

namespace lanternfly {

namespace {

using Kind = WindowPickerModel::LoadState::Kind;

// The length is passed along, so the view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QColor withAlpha(QColor c, qreal alpha) {
  c.setAlphaF(alpha);
  return c;
}

// A label of plain text (outside text is never read as markup).
QLabel* plainLabel(const QString& text, qreal points, QFont::Weight weight, bool secondary, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  QFont f = label->font();
  // A size of 12 becomes 9 pt, which is 12 pixels at 96 dpi.
  f.setPointSizeF(points * 0.75); // the sizes are points of a 96 dpi screen
  f.setWeight(weight);
  label->setFont(f);
  if (secondary) {
    QPalette pal = label->palette();
    // Dimming the palette's own text colour, rather than naming a grey, keeps secondary text
    // readable on light and dark themes.
    pal.setColor(QPalette::WindowText, withAlpha(pal.color(QPalette::WindowText), 0.6));
    label->setPalette(pal);
  }
  return label;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  return line;
}

// The panels' symbols, drawn: a dashed rectangle, a warning triangle, a lock.
enum Symbol { dashedRectangle, warning, lock };

// Paints one symbol in a fixed 36 x 36 square. The drawing rectangle inside it is 28 x 24 with its
// corner at (4, 6), and some strokes reach 2 pixels above or below that.
class PanelSymbol final : public QWidget {
public:
  PanelSymbol(Symbol symbol, QWidget* parent) : QWidget(parent), symbol_(symbol) { setFixedSize(36, 36); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor secondary = withAlpha(palette().color(QPalette::WindowText), 0.6);
    const QRectF r = QRectF(rect()).adjusted(4, 6, -4, -6);
    switch (symbol_) {
    case dashedRectangle:
      p.setPen(QPen(secondary, 1.5, Qt::DashLine));
      p.drawRoundedRect(r, 4, 4);
      break;
    case warning: {
      p.setPen(QPen(QColor(255, 149, 0), 1.6));
      QPainterPath path;
      path.moveTo(r.center().x(), r.top() - 2);
      path.lineTo(r.right(), r.bottom() + 2);
      path.lineTo(r.left(), r.bottom() + 2);
      path.closeSubpath();
      p.drawPath(path);
      // The exclamation mark: a stroke from y = 12 to y = 25, then a dot at y = 29, inside a
      // triangle that spans 4 to 32.
      p.drawLine(QPointF(r.center().x(), r.top() + 6), QPointF(r.center().x(), r.bottom() - 5));
      p.drawPoint(QPointF(r.center().x(), r.bottom() - 1));
      break;
    }
    case lock: {
      p.setPen(QPen(secondary, 1.6));
      const QRectF body(r.left() + 3, r.center().y() - 2, r.width() - 6, r.height() / 2 + 4);
      p.drawRoundedRect(body, 3, 3);
      // QPainter counts angles in sixteenths of a degree from three o'clock, counter-clockwise, so
      // 180 * 16 draws the upper half of the ellipse.
      p.drawArc(QRectF(body.center().x() - 7, r.top() - 2, 14, 16), 0, 180 * 16);
      break;
    }
    }
  }

private:
  const Symbol symbol_;
};

class SectionHeader final : public QLabel {
public:
  SectionHeader(std::string_view title, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(qs(title).toUpper());
    QFont f = font();
    f.setPointSizeF(10 * 0.75);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, withAlpha(pal.color(QPalette::WindowText), 0.4));
    setPalette(pal);
    setContentsMargins(8, 2, 8, 2);
  }
};

} // namespace

// --- The picker ----------------------------------------------------------------------------

WindowPickerDialog::WindowPickerDialog(WindowPickerModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("windowPicker"));
  setWindowTitle(qs(WindowPickerModel::title));
  setFixedSize(kWidth, kHeight);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* header = new QWidget(this);
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(16, 12, 16, 12);
  headerColumn->setSpacing(4);
  headerColumn->addWidget(plainLabel(qs(WindowPickerModel::title), 14, QFont::DemiBold, false, header));
  auto* subtitle = plainLabel(qs(WindowPickerModel::subtitle), 12, QFont::Normal, true, header);
  subtitle->setWordWrap(true);
  headerColumn->addWidget(subtitle);
  outer->addWidget(header);
  outer->addWidget(divider(this));

  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("contentArea"));
  content->setMinimumHeight(380);
  contentLayout_ = new QVBoxLayout(content);
  contentLayout_->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(content, 1);
  outer->addWidget(divider(this));

  auto* footer = new QHBoxLayout();
  footer->setContentsMargins(16, 10, 16, 10);
  refresh_ = new QPushButton(QStringLiteral("Refresh"), this);
  // Push buttons in a dialog are auto-default, so a focused one would take over Return. Turning
  // that off here and on Cancel leaves Return to Share.
  refresh_->setAutoDefault(false);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setAutoDefault(false);
  share_ = new QPushButton(qs(WindowPickerModel::shareWindowLabel), this);
  share_->setObjectName(QStringLiteral("shareButton"));
  share_->setDefault(true);
  footer->addWidget(refresh_);
  footer->addStretch(1);
  footer->addWidget(cancel_);
  footer->addWidget(share_);
  outer->addLayout(footer);

  connect(refresh_, &QPushButton::clicked, this, [this] { model_.refresh(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancel(); });
  connect(share_, &QPushButton::clicked, this, [this] { model_.shareSelection(); });

  // Both this and the first sync() come last because sync() uses the content layout and the
  // buttons built above. The direct call fills the dialog without waiting for the model to change.
  subscription_ = model_.observe([this] { sync(); });
  sync();
}

// Cancelled before the members are destroyed, so that no notification calls sync() on a dying
// dialog.
WindowPickerDialog::~WindowPickerDialog() { subscription_.cancel(); }

// QDialog calls this for Escape. The base version is left out on purpose, since it would hide the
// dialog before the model has answered.
void WindowPickerDialog::reject() { model_.cancel(); }

void WindowPickerDialog::closeEvent(QCloseEvent* event) {
  // The owner closes the picker when the model answers.
  event->ignore();
  model_.cancel();
}

void WindowPickerDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog gets a show event again after being hidden and shown, but the model hears of its
  // appearance once. The flag is set before the call, so a nested show event cannot repeat it.
  if (!appeared_) {
    appeared_ = true;
    model_.appeared();
  }
}

// A new state version means different content and a rebuild. With the version unchanged, as when
// just the hover or selection moves, the rows stay the same widgets, which keeps the scroll
// position and lets a running fade go on. shownVersion_ starts at the largest 64-bit value, so the
// first call, with a model version such as 0, rebuilds.
void WindowPickerDialog::sync() {
  if (shownVersion_ != model_.stateVersion()) {
    shownVersion_ = model_.stateVersion();
    rebuildContent();
  } else {
    for (PickerRow* row : rows_) {
      row->refresh();
    }
  }
  refresh_->setEnabled(model_.isRefreshEnabled());
  share_->setEnabled(model_.isShareEnabled());
  share_->setText(buttonText(std::string(model_.shareLabel())));
}

void WindowPickerDialog::rebuildContent() {
  // The row pointers are dropped first because the rows belong to the panel deleted next. On the
  // first call the panel is null and the delete does nothing; later the QPointer clears itself.
  rows_.clear();
  delete panel_.data();
  const auto& state = model_.state();
  switch (state.kind) {
  case Kind::loading: {
    auto* panel = new QWidget();
    panel->setObjectName(QStringLiteral("loadingPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setSpacing(10);
    column->addStretch(1);
    auto* spinner = new Spinner(18, withAlpha(palette().color(QPalette::WindowText), 0.6), panel);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addWidget(plainLabel(qs(WindowPickerModel::loadingText), 12, QFont::Normal, true, panel), 0,
                      Qt::AlignHCenter);
    column->addStretch(1);
    panel_ = panel;
    break;
  }
  case Kind::loaded:
    // One entry of either sort is enough for the list: a single display with no windows still
    // gives a list, not the empty panel.
    if (state.displays.empty() && state.windows.empty()) {
      panel_ = buildMessagePanel("emptyPanel", dashedRectangle, qs(WindowPickerModel::emptyTitle),
                                 qs(WindowPickerModel::emptyDetail), {});
    } else {
      panel_ = buildList();
    }
    break;
  case Kind::error:
    panel_ = buildMessagePanel("errorPanel", warning, qs(WindowPickerModel::errorTitle),
                               QString::fromStdString(state.message), {});
    break;
  case Kind::captureUnavailable:
    panel_ = buildMessagePanel("unavailablePanel", lock, qs(WindowPickerModel::unavailableTitle),
                               QString::fromStdString(state.message), qs(WindowPickerModel::unavailableHowTo));
    break;
  }
  // The panels are made without a parent. Adding one to the layout makes the content area its
  // parent, and so its owner.
  contentLayout_->addWidget(panel_);
}

// The symbol travels as an int because its enum is local to this file; it must be one of the
// Symbol values, as it is cast straight back. Empty texts get no label, so callers pass {} for
// `more` when there is nothing to add.
QWidget* WindowPickerDialog::buildMessagePanel(const char* name, int symbol, const QString& title,
                                             const QString& detail, const QString& more) {
  auto* panel = new QWidget();
  panel->setObjectName(QString::fromLatin1(name));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(24, 0, 24, 0);
  column->setSpacing(8);
  column->addStretch(1);
  column->addWidget(new PanelSymbol(static_cast<Symbol>(symbol), panel), 0, Qt::AlignHCenter);
  column->addWidget(plainLabel(title, 13, QFont::Medium, false, panel), 0, Qt::AlignHCenter);
  for (const QString& text : {detail, more}) {
    if (text.isEmpty()) {
      continue;
    }
    auto* label = plainLabel(text, 12, QFont::Normal, true, panel);
    label->setObjectName(QStringLiteral("panelDetail"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    // At most four lines of a message.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 4 + 2);
    column->addWidget(label);
  }
  column->addStretch(1);
  return panel;
}

// Fills rows_ as well as building the widgets, displays first and then windows. It appends without
// clearing, so rebuildContent() must have emptied rows_ beforehand. The rows are owned by the list
// widget; rows_ merely points at them.
QWidget* WindowPickerDialog::buildList() {
  const auto& state = model_.state();
  auto* scroll = new QScrollArea();
  scroll->setObjectName(QStringLiteral("listPanel"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The list follows the viewport's width, and as there is no horizontal bar, long texts are
  // elided by the rows. The vertical bar stays on, so row width does not depend on how many rows
  // there are.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* list = new QWidget();
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(4);
  // This condition covers the display rows as well as their header: when it is false, no display
  // is listed. Windows differ, as they are listed with or without a header.
  if (model_.showsScreensHeader()) {
    column->addWidget(new SectionHeader(WindowPickerModel::screensHeader, list));
    for (const auto& entry : state.displays) {
      auto* row = new DisplayRowView(model_, entry, list);
      rows_.push_back(row);
      column->addWidget(row);
    }
  }
  if (!state.windows.empty()) {
    if (model_.showsWindowsHeader()) {
      column->addSpacing(8);
      column->addWidget(new SectionHeader(WindowPickerModel::windowsHeader, list));
    }
    for (const auto& entry : state.windows) {
      auto* row = new WindowRowView(model_, entry, list);
      rows_.push_back(row);
      column->addWidget(row);
    }
  }
  // Takes the spare height, so a short list stays at the top.
  column->addStretch(1);
  scroll->setWidget(list);
  return scroll;
}

// --- Presenting it ---------------------------------------------------------------------------

WindowPickerPresenter::WindowPickerPresenter(QWidget* window, WindowPickerHandOff& handOff,
                                             BundleFlipOverrides& flipOverrides, MakeProvider makeProvider)
    : window_(window), handOff_(handOff), flipOverrides_(flipOverrides), makeProvider_(std::move(makeProvider)) {
  // Observing covers later changes, and the direct call covers a pick already under way at
  // construction. Being told true twice does no harm, because follow() returns when a picker is
  // visible.
  subscription_ = handOff_.isPickingWindow.observe([this](bool picking) { follow(picking); });
  follow(handOff_.isPickingWindow.get());
}

WindowPickerPresenter::~WindowPickerPresenter() {
  // The subscription ends first, so that the flag cannot bring up a new picker during the
  // teardown.
  subscription_.cancel();
  takeDown(true);
}

void WindowPickerPresenter::follow(bool picking) {
  if (picking) {
    if (view_ && view_->isVisible()) {
      return;
    }
    // A fresh picker, with its own initial state, each time.
    takeDown(true);
    // The model is built on *provider_ and the dialog on *model_, so this order matters.
    provider_ = makeProvider_();
    model_ = std::make_unique<WindowPickerModel>(
        *provider_, flipOverrides_,
        [this](const WindowPickerModel::Selection& selection) { handOff_.handleSelection(selection); },
        [this] { handOff_.handleCancel(); });
    view_ = new WindowPickerDialog(*model_, window_);
    // Blocks input to the main window while the picker is up. Qt applies modality when a window is
    // shown, so it has to be set before show().
    view_->setWindowModality(Qt::WindowModal);
    view_->show();
    return;
  }
  // Nothing was shown, or the main window has already deleted the dialog as its child, which
  // clears the QPointer. The return also keeps model_ from being used when no picker was made.
  if (!view_) {
    return;
  }
  // Closed at once; the answer may come from one of the picker's own
  // buttons, so the widgets and the model go on a later turn.
  model_->close();
  view_->hide();
  // Queued, so a button's click handler has returned before its widget is deleted. With `this` as
  // context, Qt drops the call if the presenter is destroyed first.
  QMetaObject::invokeMethod(this, [this] { takeDown(false); }, Qt::QueuedConnection);
}

// The flag matters when picking falls and rises again before the queued call runs. follow(true)
// then finds the old picker hidden, removes it with takeDown(true) and shows a new one; the queued
// takeDown(false) sees that one visible and leaves it alone.
void WindowPickerPresenter::takeDown(bool evenIfShown) {
  if (!evenIfShown && view_ && view_->isVisible()) {
    return; // a new picker is already up
  }
  // The dialog goes first, as its destructor cancels its subscription to the model, then the
  // model, and last the provider the model was built on.
  delete view_.data();
  model_.reset();
  provider_.reset();
}

} // namespace lanternfly
