/*
 * Builds the card for an installed 3D model and keeps it in step with the load flow. The
 * constructor lays out the tile, remove button and labels, then subscribes to the model state;
 * each change goes through refresh, which rewrites the texts, the tile's look and the card's
 * visibility. The remove button only asks the flow to remove the model, and the card changes when
 * the flow reports its new state.
 */
#include "Lanternfly/MainWindow/Qt/Model3DCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "Lanternfly/MainWindow/Qt/Model3DCardText.h"
#include "Lanternfly/MainWindow/Qt/SymbolIcons.h"

namespace lanternfly {

namespace {

// The tile: a faint rounded square with a cube drawn over it, filled while
// the model shows, outlined while it is hidden (the icon theme has no cube).
class CubeTile final : public QWidget {
public:
  explicit CubeTile(QWidget* parent) : QWidget(parent) { setFixedSize(Model3DCard::tileSide, Model3DCard::tileSide); }
  void setHiddenLook(bool hidden) {
    hidden_ = hidden;
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    // The half-pixel inset centres the 1-wide outline on whole pixels: a side of 64 runs from 0.5
    // to 63.5, so the line stays sharp and is not clipped.
    tile.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(tile, QColor(255, 255, 255, int(0.05 * 255)));
    p.setPen(QPen(QColor(255, 255, 255, int(0.08 * 255)), 1));
    p.drawPath(tile);
    // A cube of about 28 points: top, left and right faces around the centre.
    const QColor ink(255, 255, 255, 140); // the secondary style
    const QPointF c = QRectF(rect()).center();
    // With the centre at (32, 32), the top corner lies at (32, 20), the upper left at (20, 26) and
    // the bottom at (32, 44).
    const qreal s = 12;
    const QPointF top(c.x(), c.y() - s), upLeft(c.x() - s, c.y() - s / 2), upRight(c.x() + s, c.y() - s / 2);
    const QPointF mid = c, lowLeft(c.x() - s, c.y() + s / 2), lowRight(c.x() + s, c.y() + s / 2), bottom(c.x(), c.y() + s);
    const QPolygonF faces[] = {{{top, upRight, mid, upLeft}}, {{upLeft, mid, bottom, lowLeft}}, {{mid, upRight, lowRight, bottom}}};
    const qreal shades[] = {1.0, 0.7, 0.5};
    p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (int i = 0; i < 3; ++i) {
      QColor fill = ink;
      // The shades scale the ink's own alpha of 140/255, about 0.55, giving roughly 0.55, 0.38 and
      // 0.27 for the top, left and right faces.
      fill.setAlphaF(ink.alphaF() * float(shades[i]));
      p.setBrush(hidden_ ? Qt::NoBrush : QBrush(fill));
      p.drawPolygon(faces[i]);
    }
  }

private:
  bool hidden_ = false;
};

} // namespace

Model3DCard::Model3DCard(std::shared_ptr<Model3DLoadFlow> flow, QWidget* parent)
    : QWidget(parent), flow_(std::move(flow)) {
  setObjectName(QStringLiteral("model3DCard"));
  // White text as on the rest of the panels row (primary 0.92, secondary 0.55).
  QPalette onRow = palette();
  onRow.setColor(QPalette::WindowText, QColor(255, 255, 255, 235));
  setPalette(onRow);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  tile_ = new CubeTile(this);
  row->addWidget(tile_, 0, Qt::AlignTop);
  // A child of the tile and outside any layout, so it lies over the cube and is placed by hand
  // below.
  remove_ = new QToolButton(tile_);
  remove_->setObjectName(QStringLiteral("model3DRemove"));
  remove_->setAutoRaise(true);
  // The panels' clear glyph.
  remove_->setIcon(QIcon(mainwindow::symbolPixmap("xmark.circle.fill", 12, QColor(255, 255, 255, 200))));
  remove_->setIconSize(QSize(12, 12));
  remove_->setFixedSize(18, 18);
  remove_->setCursor(Qt::PointingHandCursor);
  remove_->setFocusPolicy(Qt::TabFocus); // a click leaves the keys with the main view
  remove_->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0, 0, 0, 0.4); border: none; border-radius: 9px; }"
                                        "QToolButton:hover { background: rgba(0, 0, 0, 0.6); }"));
  // Needs the fixed size set above, since it reads the width: 64 - 4 - 18 puts the button at x =
  // 42, leaving 4 to the tile's right edge.
  remove_->move(tileSide - 4 - remove_->width(), 4);
  remove_->setToolTip(QStringLiteral("Remove 3D model"));
  remove_->setAccessibleName(QStringLiteral("Remove 3D model"));
  connect(remove_, &QToolButton::clicked, this, [this] { flow_->removeModel3DFromCard(); });

  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  title_ = new MiddleElidedLabel(this);
  QFont titleFont = font();
  titleFont.setPixelSize(12);
  title_->setFont(titleFont);
  // A fixed column keeps the card's width independent of the model's name; a longer name is elided
  // in the middle.
  title_->setFixedWidth(textColumnWidth);
  // Set on the label itself: under the panels row's style sheet a label
  // does not take the card's palette.
  QPalette primary = title_->palette();
  primary.setColor(QPalette::WindowText, QColor(255, 255, 255, 235));
  title_->setPalette(primary);
  status_ = new QLabel(this);
  status_->setTextFormat(Qt::PlainText);
  QFont statusFont = font();
  statusFont.setPixelSize(11);
  status_->setFont(statusFont);
  QPalette secondary = status_->palette();
  secondary.setColor(QPalette::WindowText, QColor(255, 255, 255, 140));
  status_->setPalette(secondary);
  texts->addWidget(title_);
  texts->addWidget(status_);
  texts->addStretch(1);
  row->addLayout(texts);
  setFixedHeight(tileSide);

  // Subscribed last, because refresh writes to the tile and both labels. The call after it fills
  // the card with the present state without waiting for a change.
  subscription_ = flow_->observeModelState([this](const Model3DModelState& state) { refresh(state); });
  refresh(flow_->modelState().get());
}

// Drops the subscription before the base class deletes the child widgets that refresh writes to.
Model3DCard::~Model3DCard() { subscription_ = {}; }

// Gives the whole name, even where the label shows it elided.
QString Model3DCard::title() const { return title_->fullText(); }
QString Model3DCard::status() const { return status_->text(); }

void Model3DCard::refresh(const Model3DModelState& state) {
  title_->setFullText(state.displayName.empty() ? QStringLiteral("3D model") : QString::fromStdString(state.displayName));
  status_->setText(state.isHidden ? QStringLiteral("3D model · hidden") : QStringLiteral("3D model"));
  hiddenIcon_ = state.isHidden;
  // The member is a plain QWidget pointer because CubeTile is local to this file; the cast holds
  // since the constructor assigns nothing else to it.
  static_cast<CubeTile*>(tile_)->setHiddenLook(state.isHidden);
  setVisible(state.isInstalled);
}

} // namespace lanternfly
