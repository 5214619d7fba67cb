/*
 * Shows the notice held by an observed value and hides when there is none. The constructor builds
 * the labels, subscribes, and presents the current value; later changes come through the same
 * present(). Placement is computed by place(), which runs when a notice appears, once more from
 * the event loop, and when the parent is resized.
 */
#include "Lanternfly/App/Qt/NoticeBanner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "Lanternfly/Onboarding/Widgets/OnboardingWidgets.h"

namespace lanternfly::app {

// The parent must not be null: its events are filtered here and place() measures it.
NoticeBanner::NoticeBanner(WindowNotices& notices, QWidget* parent) : QFrame(parent), notices_(notices) {
  setObjectName(QStringLiteral("noticeBanner"));
  // A warning's amber edge on the dark fill the preview's notes use.
  setStyleSheet(QStringLiteral("#noticeBanner { background: rgba(28, 28, 30, 235); border: 1px solid rgba(255, 204, 0, "
                               "150); border-radius: 12px; }"
                               "#noticeBanner QLabel { background: transparent; border: none; }"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 8, 8);
  row->setSpacing(10);
  auto* column = new QVBoxLayout();
  column->setSpacing(2);
  title_ = new QLabel(this);
  title_->setTextFormat(Qt::PlainText);
  QFont titleFont = title_->font();
  titleFont.setPixelSize(12);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  title_->setStyleSheet(QStringLiteral("color: white;"));
  detail_ = new QLabel(this);
  detail_->setTextFormat(Qt::PlainText);
  detail_->setWordWrap(true);
  detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont detailFont = detail_->font();
  detailFont.setPixelSize(11);
  detail_->setFont(detailFont);
  detail_->setStyleSheet(QStringLiteral("color: rgba(235, 235, 245, 190);"));
  column->addWidget(title_);
  column->addWidget(detail_);
  row->addLayout(column, 1);
  dismiss_ = new QPushButton(this);
  dismiss_->setFlat(true);
  dismiss_->setIcon(QIcon(crossPixmap(10, QColor(235, 235, 245, 190))));
  dismiss_->setFixedSize(22, 22);
  dismiss_->setToolTip(QStringLiteral("Dismiss"));
  dismiss_->setAccessibleName(QStringLiteral("Dismiss notice"));
  dismiss_->setCursor(Qt::PointingHandCursor);
  // The click only tells the model. The banner hides when the observed value becomes empty.
  connect(dismiss_, &QPushButton::clicked, this, [this] { notices_.dismiss(); });
  row->addWidget(dismiss_, 0, Qt::AlignTop);

  // A child gets no event when its parent changes size, so the banner listens to the parent's
  // events.
  parent->installEventFilter(this);
  subscription_ = notices_.shown.observe([this](const std::optional<WindowNotice>& notice) { present(notice); });
  present(notices_.shown.get());
}

// The notices outlive the banner, and the callback uses this object, so it must not be called any
// more.
NoticeBanner::~NoticeBanner() { subscription_.cancel(); }

void NoticeBanner::present(const std::optional<WindowNotice>& notice) {
  if (!notice) {
    hide();
    return;
  }
  title_->setText(QString::fromStdString(notice->title));
  detail_->setText(QString::fromStdString(notice->detail));
  setAccessibleName(QString::fromStdString(notice->title + ". " + notice->detail));
  // Placed before it is shown, so it does not appear first at an old position or size.
  place();
  QFrame::show();
  raise();
  // Once shown with the texts laid out, once more (fonts settle then).
  QTimer::singleShot(0, this, [this] { place(); });
}

// The width leaves a margin on both sides up to a limit. A parent 1000 wide gives min(696, 976) =
// 696 at x 152; one 400 wide gives 376 at x 12. The inner max keeps the width from going negative
// in a parent narrower than 24.
void NoticeBanner::place() {
  QWidget* area = parentWidget();
  const int width = std::min(maximumWidth, std::max(0, area->width() - 2 * topMargin));
  const int x = (area->width() - width) / 2;
  // A wrapped label knows its height only once laid out at its width: lay
  // out at the width, then take the height that needs.
  setGeometry(x, topMargin, width, std::max(height(), sizeHint().height()));
  layout()->activate();
  // Takes the larger of the wrapped text's height at this width and the layout's minimum, so
  // neither the text nor the button is cut off.
  const int needed = std::max(layout()->totalHeightForWidth(width), layout()->totalMinimumSize().height());
  setGeometry(x, topMargin, width, needed);
}

bool NoticeBanner::eventFilter(QObject* watched, QEvent* event) {
  // A hidden banner can skip this, because present() places it again before showing it.
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
    place();
  }
  return QFrame::eventFilter(watched, event);
}

} // namespace lanternfly::app
