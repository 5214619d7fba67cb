/*
 * Paints a capsule-shaped button and fills its menu from a CameraMenuState. New content goes
 * through setState(), which keeps the state and lets rebuild() clear the menu and fill it again
 * from what cameraMenu() decides. follow() ties both directions to a store: it replaces the
 * callback given to the constructor, reads the store at once, and reads it again after each
 * completed change.
 */
#include "Lanternfly/MainWindow/Qt/CameraMenuButton.h"

#include <QActionGroup>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include "Lanternfly/MainWindow/Qt/SymbolIcons.h"
#include "shared/Camera/CameraSelectionStore.h"

namespace lanternfly::mainwindow {

QString literalMenuText(const std::string& text) {
  QString s = QString::fromStdString(text);
  // Qt takes a single "&" as the mark of a shortcut letter: "Q&A" would show as "QA" with the A
  // underlined. Doubled to "Q&&A", it shows as "Q&A".
  s.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return s;
}

CameraMenuButton::CameraMenuButton(Choose choose, QWidget* parent) : QToolButton(parent), choose_(std::move(choose)) {
  setObjectName(QStringLiteral("cameraMenuButton"));
  setToolTip(QStringLiteral("Camera"));
  setAccessibleName(QStringLiteral("Camera"));
  setPopupMode(QToolButton::InstantPopup);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus); // a click leaves the keys with the main view
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("cameraMenu"));
  menu_->setToolTipsVisible(false);
  setMenu(menu_);
  rebuild();
}

// Cancelled before the members are destroyed, so a store change can't call setState() on a button
// that is partly gone.
CameraMenuButton::~CameraMenuButton() { storeSubscription_.cancel(); }

void CameraMenuButton::setState(const CameraMenuState& state) {
  state_ = state;
  rebuild();
}

void CameraMenuButton::rebuild() {
  menu_->clear();
  auto* group = new QActionGroup(menu_);
  group->setExclusive(true);
  const CameraMenu content = mainwindow::cameraMenu(state_);
  for (const CameraMenuOption& option : content.options) {
    if (option.dividerBefore) {
      menu_->addSeparator();
    }
    // Qt's menu items cannot colour part of their text; the in-use bullet
    // takes the item's colour.
    QString title = literalMenuText(option.title);
    if (option.hasActiveMarker) {
      title += QString::fromUtf8(activeMarker);
    }
    QAction* action = menu_->addAction(title);
    action->setCheckable(true);
    action->setChecked(option.isChecked);
    action->setActionGroup(group);
    // A copy for the handler, because `content` ends with this call while the menu entry lives on.
    const std::optional<std::string> tag = option.tag;
    connect(action, &QAction::triggered, this, [this, tag] {
      if (choose_) {
        choose_(tag);
      }
    });
  }
  if (content.offlineEntry) {
    menu_->addSeparator();
    QAction* offline = menu_->addAction(literalMenuText(*content.offlineEntry));
    // This entry only informs: it is outside the exclusive group and has no handler, so it can't
    // be chosen.
    offline->setEnabled(false);
  }
}

void CameraMenuButton::follow(CameraSelectionStore& store) {
  choose_ = [&store](std::optional<std::string> uniqueID) { store.setSelectedUID(std::move(uniqueID)); };
  auto read = [&store] {
    return CameraMenuState{store.available(), store.selectedUID(), store.pinnedDisplayName(), store.activeUID(),
                           store.isSelectedCameraOffline()};
  };
  setState(read());
  storeSubscription_ = store.registrar().observe([this, read](platform::ObservationPhase phase, std::string_view) {
    // Other phases are passed over, so the store is read once the change is in place.
    if (phase == platform::ObservationPhase::DidChange) {
      setState(read());
    }
  });
}

void CameraMenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-unit inset puts the 1-unit outline on pixel centres. The extra unit above and below
  // leaves room for the shadow, which sits 1 lower: at the 26-high size hint the capsule ends at
  // 24.5 and the shadow at 25.5.
  const QRectF r = QRectF(rect()).adjusted(0.5, 1.5, -0.5, -1.5);
  const double radius = r.height() / 2;
  // Shadow, then the translucent capsule with its faint outline.
  QPainterPath shadow;
  shadow.addRoundedRect(r.translated(0, 1), radius, radius);
  p.fillPath(shadow, QColor(0, 0, 0, 46));
  QPainterPath capsule;
  capsule.addRoundedRect(r, radius, radius);
  p.fillPath(capsule, QColor(60, 60, 66, isDown() ? 255 : 220));
  p.setPen(QPen(QColor(255, 255, 255, 36), 1));
  p.drawPath(capsule);
  const QColor primary(255, 255, 255, 235);
  const double mid = height() / 2.0;
  p.drawPixmap(QPointF(9, mid - 6), symbolPixmap("video.fill", 12, primary, devicePixelRatioF()));
  QColor chevron = primary;
  chevron.setAlphaF(0.8);
  // The symbol takes 9 to 21 and the chevron 25 to 33, which leaves 9 on the right of the 42-wide
  // size hint, as on the left.
  p.drawPixmap(QPointF(9 + 12 + 4, mid - 4), symbolPixmap("chevron.down", 8, chevron, devicePixelRatioF()));
}

} // namespace lanternfly::mainwindow
