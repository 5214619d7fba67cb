/*
 * Arranges the main view: a 16:9 preview band on top and a column of rows beneath it. Widgets
 * handed to the setters belong to this view, which deletes the old one when another takes its
 * place. layoutContent sets the outer geometry and has arrangeColumn fold margins, top bar and
 * legend to fit the room left under the band. layoutOverlays places the widgets that lie over the
 * preview. Layout requests from the rows and overlays come back through eventFilter, so content
 * that changes size is arranged again without a resize.
 */
#include "Lanternfly/MainWindow/Qt/MainViewWidget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Lanternfly/MainWindow/Model/MainColumnLayout.h"

namespace lanternfly::mainwindow {

// A row that holds one widget inside fixed margins; hidden while empty, so an
// empty row takes no space.
class MainViewWidget::Slot final : public QWidget {
public:
  Slot(QWidget* parent, QMargins margins) : QWidget(parent) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(margins);
    layout_->setSpacing(0);
    hide();
  }
  // Deletes the old widget, which also takes it out of the layout; null leaves the slot empty. The
  // slot's own visibility is left to the caller, since some rows depend on more than having a
  // widget.
  void setWidget(QWidget* widget) {
    if (widget_ == widget) {
      return;
    }
    delete widget_;
    widget_ = widget;
    if (widget_) {
      layout_->addWidget(widget_);
      widget_->show();
    }
  }
  QWidget* widget() const { return widget_; }

private:
  QHBoxLayout* layout_ = nullptr;
  QWidget* widget_ = nullptr;
};

// The preview band: lays the preview and the overlays out whenever it resizes.
class MainViewWidget::PreviewArea final : public QWidget {
public:
  PreviewArea(MainViewWidget* owner) : QWidget(owner), owner_(owner) { setObjectName(QStringLiteral("previewArea")); }

protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    owner_->layoutOverlays();
  }

private:
  MainViewWidget* owner_;
};

MainViewWidget::MainViewWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mainView"));
  setFocusPolicy(Qt::StrongFocus);
  setMinimumWidth(minimumContentWidth);

  previewArea_ = new PreviewArea(this);

  column_ = new QWidget(this);
  column_->setObjectName(QStringLiteral("mainViewColumn"));
  auto* rows = new QVBoxLayout(column_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  strip_ = new Slot(column_, QMargins(sideMargin, 6, sideMargin, 6));
  inkRow_ = new Slot(column_, QMargins(sideMargin, 4, sideMargin, 4));
  rows->addWidget(strip_);
  rows->addWidget(inkRow_);

  auto* main = new QWidget(column_);
  main->setObjectName(QStringLiteral("mainColumn"));
  mainLayout_ = new QVBoxLayout(main);
  mainLayout_->setContentsMargins(sideMargin, sideMargin, sideMargin, sideMargin);
  mainLayout_->setSpacing(16);
  topBar_ = new Slot(main, QMargins());
  panels_ = new Slot(main, QMargins());
  legend_ = new Slot(main, QMargins());
  mainLayout_->addWidget(topBar_);
  mainLayout_->addWidget(panels_);
  mainLayout_->addWidget(legend_);
  // The stretch takes the spare height, so the rows stay together at the top.
  mainLayout_->addStretch(1);
  rows->addWidget(main, 1);
  // A row that grows (a refusal line under the deck card) may need the top
  // bar folded away: arrange again when the rows ask for a new layout.
  main->installEventFilter(this);
  mainColumn_ = main;
}

// Ends the filters while overlays_ still exists. The overlays are child widgets, which the base
// class deletes after this body.
MainViewWidget::~MainViewWidget() {
  for (QWidget* overlay : overlays_) {
    if (overlay) {
      overlay->removeEventFilter(this);
    }
  }
}

int MainViewWidget::contentWidth(int viewWidth) {
  return std::clamp(viewWidth, minimumContentWidth, maximumContentWidth);
}

// Rounds to the nearest pixel, halves upward: a width of 1000 gives 562.5 and so 563.
int MainViewWidget::previewHeight(int contentWidth) {
  return static_cast<int>(std::lround(contentWidth * 9.0 / 16.0));
}

void MainViewWidget::setPreview(QWidget* preview) {
  if (preview_ == preview) {
    return;
  }
  delete preview_;
  preview_ = preview;
  if (preview_) {
    preview_->setParent(previewArea_);
    // Puts the preview beneath overlays that are already there, so it can be set or replaced after
    // them.
    preview_->lower();
    preview_->show();
  }
  layoutOverlays();
}

void MainViewWidget::setControlStrip(QWidget* strip) {
  strip_->setWidget(strip);
  strip_->setVisible(strip != nullptr);
}

void MainViewWidget::setInkRow(QWidget* row) {
  inkRow_->setWidget(row);
  // The row shows only with both a widget and a request for it; setInkRowVisible remembers the
  // request, so the two calls may come in either order.
  inkRow_->setVisible(row != nullptr && inkRowVisible_);
}

void MainViewWidget::setInkRowVisible(bool visible) {
  inkRowVisible_ = visible;
  inkRow_->setVisible(visible && inkRow_->widget() != nullptr);
  // The ink row counts towards the height the column needs, so showing or hiding it can fold or
  // unfold the other rows.
  layoutContent();
}

// Reads the row's own hidden flag, which holds before the window is shown; isVisible would be
// false until then.
bool MainViewWidget::isInkRowShown() const { return !inkRow_->isHidden(); }

void MainViewWidget::setTopBar(QWidget* bar) {
  topBar_->setWidget(bar);
  topBar_->setVisible(bar != nullptr);
  // The bar was just shown without regard to the room; this pass hides it again if it does not
  // fit.
  layoutContent();
}

void MainViewWidget::setPanels(QWidget* panels) {
  panels_->setWidget(panels);
  panels_->setVisible(panels != nullptr);
}

void MainViewWidget::setKeyLegend(QWidget* legend) {
  legend_->setWidget(legend);
  legend_->setVisible(legend != nullptr && !legendFolded_);
}

void MainViewWidget::setGuideButton(QWidget* button) {
  if (guideButton_ == button) {
    return;
  }
  delete guideButton_;
  guideButton_ = button;
  if (guideButton_) {
    // A child of the view and not of the column, so it floats over the rows and layoutContent
    // places it by hand.
    guideButton_->setParent(this);
    guideButton_->setToolTip(QString::fromStdString(MainColumnLayout::guideToolTip(legendFolded_)));
    guideButton_->show();
    guideButton_->raise();
  }
  layoutContent();
}

// Measures what the rows need when folded, lets MainColumnLayout choose an arrangement for the
// given room, and applies it.
void MainViewWidget::arrangeColumn(int room) {
  // What the folded rows take with the top bar: the strip and ink rows, the
  // folded margins, and the top bar and panels row with the spacing between.
  int needs = 2 * MainColumnLayout::foldedMargin;
  for (Slot* row : {strip_, inkRow_}) {
    needs += row->isHidden() ? 0 : row->sizeHint().height();
  }
  int shownRows = 0;
  for (Slot* row : {topBar_, panels_}) {
    // Asks for a widget and not for visibility: a top bar that is folded away must still count, or
    // hiding it would seem to make room and bring it back at the next pass.
    if (row->widget() != nullptr) {
      needs += row->sizeHint().height();
      ++shownRows;
    }
  }
  // Two rows have one gap between them; the max keeps an empty column from counting a negative
  // gap.
  needs += std::max(0, shownRows - 1) * MainColumnLayout::foldedSpacing;

  const MainColumnLayout::Arrangement arrangement = MainColumnLayout::forRoom(room, needs);
  // Set only what changes: each setting asks for a new layout, which asks
  // for this arrangement again.
  const QMargins margins(sideMargin, arrangement.margin, sideMargin, arrangement.margin);
  if (mainLayout_->contentsMargins() != margins) {
    mainLayout_->setContentsMargins(margins);
  }
  if (mainLayout_->spacing() != arrangement.spacing) {
    mainLayout_->setSpacing(arrangement.spacing);
  }
  const bool topBarShown = topBar_->widget() != nullptr && arrangement.topBarShown;
  // Equal values here mean the bar is in the opposite state from the wanted one.
  if (topBar_->isHidden() == topBarShown) {
    topBar_->setVisible(topBarShown);
  }
  // Equal when the legend is already as the arrangement wants it, so the tooltip is left alone
  // too.
  if (legendFolded_ == !arrangement.legendShown) {
    return;
  }
  legendFolded_ = !arrangement.legendShown;
  legend_->setVisible(legend_->widget() != nullptr && !legendFolded_);
  if (guideButton_) {
    guideButton_->setToolTip(QString::fromStdString(MainColumnLayout::guideToolTip(legendFolded_)));
  }
}

void MainViewWidget::setOverlay(PreviewOverlay slot, QWidget* overlay) {
  // A reference into the array, so assigning to current below fills the slot itself; null empties
  // it.
  QWidget*& current = overlays_[static_cast<int>(slot)];
  if (current == overlay) {
    return;
  }
  if (current) {
    current->removeEventFilter(this);
    delete current;
  }
  current = overlay;
  if (overlay) {
    // An overlay that hid itself (a card with nothing to show yet) stays
    // hidden: it shows itself when it has something to say.
    const bool hiddenByItself =
        overlay->testAttribute(Qt::WA_WState_ExplicitShowHide) && overlay->testAttribute(Qt::WA_WState_Hidden);
    // setParent hides the widget, so hiddenByItself has to be read before this line.
    overlay->setParent(previewArea_);
    // The handles cover the whole preview, so they must let the mouse through to what lies
    // beneath.
    if (slot == PreviewOverlay::cornerHandles) {
      overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    overlay->installEventFilter(this);
    if (!hiddenByItself) {
      overlay->show();
    }
  }
  // Restack in slot order over the preview.
  for (QWidget* each : overlays_) {
    if (each) {
      each->raise();
    }
  }
  layoutOverlays();
}

void MainViewWidget::layoutContent() {
  const int width = contentWidth(this->width());
  const int left = (this->width() - width) / 2;
  const int band = previewHeight(width);
  previewArea_->setGeometry(left, 0, width, band);
  // In a view shorter than the band the column gets a height of 0, not a negative one.
  const int room = std::max(0, height() - band);
  arrangeColumn(room);
  column_->setGeometry(left, band, width, room);
  if (guideButton_) {
    const QSize size = guideButton_->sizeHint().boundedTo(QSize(width, height()));
    // Reads the fold that arrangeColumn has just decided, so the button has to be placed after
    // that call.
    const int inset = legendFolded_ ? MainColumnLayout::foldedMargin : sideMargin;
    guideButton_->setGeometry(left + width - sideMargin - size.width(), height() - inset - size.height(),
                              size.width(), size.height());
    guideButton_->raise();
  }
}

void MainViewWidget::layoutOverlays() {
  const QRect area = previewArea_->rect();
  if (preview_) {
    preview_->setGeometry(area);
  }
  for (int i = 0; i < previewOverlayCount; ++i) {
    QWidget* overlay = overlays_[i];
    if (!overlay) {
      continue;
    }
    const auto slot = static_cast<PreviewOverlay>(i);
    if (slot == PreviewOverlay::cornerHandles) {
      overlay->setGeometry(area);
      continue;
    }
    // A widget without a size of its own hints at -1 by -1; this raises it to 0 and then caps it
    // at the preview's size.
    QSize size = overlay->sizeHint().expandedTo(QSize(0, 0)).boundedTo(area.size());
    if (overlay->hasHeightForWidth()) {
      // Asked with the capped width, because text squeezed by a narrow preview needs more lines
      // than its hint assumed.
      size.setHeight(std::min(area.height(), overlay->heightForWidth(size.width())));
    }
    const int centredX = (area.width() - size.width()) / 2;
    switch (slot) {
    case PreviewOverlay::trackingBadge:
      overlay->setGeometry(hintInset, hintInset, size.width(), size.height());
      break;
    case PreviewOverlay::selfViewNote:
    case PreviewOverlay::fingerpaintHint:
      overlay->setGeometry(centredX, hintInset, size.width(), size.height());
      break;
    case PreviewOverlay::filmstrip:
      // The max keeps the top edge in view when the strip and its inset are taller than the
      // preview.
      overlay->setGeometry(centredX, std::max(0, area.height() - filmstripBottomInset - size.height()), size.width(),
                           size.height());
      break;
    case PreviewOverlay::noCameraNote:
      // Below the top notes, where the camera picture would be.
      overlay->setGeometry(centredX, std::max(0, (area.height() - size.height()) * 3 / 4), size.width(),
                           size.height());
      break;
    default:
      overlay->setGeometry(centredX, 0, size.width(), size.height());
      break;
    }
  }
}

void MainViewWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutContent();
}

void MainViewWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Takes the keyboard on each show, so key presses reach keyPressEvent without a click first.
  setFocus(Qt::OtherFocusReason);
}

bool MainViewWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mainColumn_ && event->type() == QEvent::LayoutRequest) {
    // The rows changed but the view did not, so the column's present height is still the room to
    // fit into.
    arrangeColumn(column_->height());
  }
  // An overlay whose size hint changed (a card's text, the filmstrip's count)
  // is placed again.
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
    for (QWidget* overlay : overlays_) {
      if (overlay == watched) {
        layoutOverlays();
        break;
      }
    }
  }
  // The filter only looks on; its own branches do not consume the event, so the watched widget
  // still handles it.
  return QWidget::eventFilter(watched, event);
}

// Only the two arrow keys are named here, as they produce no text; other keys are told apart by
// the text they type.
ShortcutKeyPress MainViewWidget::translate(const QKeyEvent& event) {
  ShortcutKeyPress press;
  if (event.key() == Qt::Key_Left) {
    press.key = ShortcutKeyPress::Key::left;
  } else if (event.key() == Qt::Key_Right) {
    press.key = ShortcutKeyPress::Key::right;
  }
  press.text = event.text().toStdString();
  const Qt::KeyboardModifiers m = event.modifiers();
  press.shift = m.testFlag(Qt::ShiftModifier);
  press.ctrl = m.testFlag(Qt::ControlModifier);
  press.alt = m.testFlag(Qt::AltModifier);
  press.meta = m.testFlag(Qt::MetaModifier);
  press.autoRepeat = event.isAutoRepeat();
  return press;
}

void MainViewWidget::keyPressEvent(QKeyEvent* event) {
  // A missing handler, or one that returns false, leaves the key to the base class, which lets it
  // pass on to the parent.
  if (keyHandler_ && keyHandler_(translate(*event))) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

} // namespace lanternfly::mainwindow
