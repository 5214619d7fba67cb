#include "Lanternfly/Preview/Qt/LivePreviewWidget.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QWheelEvent>

#include "Lanternfly/Preview/Qt/SlideCornerHandleOverlay.h"

namespace lanternfly::preview {

LivePreviewWidget::LivePreviewWidget(CompositePreview& mailbox, platform::MainExecutor& main,
                                     PreviewController::Environment environment, QWidget* parent)
    : QWidget(parent),
      mailbox_(mailbox),
      renderer_(mailbox),
      controller_(std::move(environment)),
      link_(std::make_shared<Link>(this)) {
  setAccessibleName(QStringLiteral("Live preview"));
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  handles_ = new SlideCornerHandleOverlay(controller_, this);
  handles_->setGeometry(rect());

  std::weak_ptr<Link> weak = link_;
  platform::MainExecutor* executor = &main;
  mailbox_.setOnPublish([weak, executor] {
    auto link = weak.lock();
    if (!link || link->repaintPending.exchange(true)) {
      return;
    }
    executor->post([weak] {
      auto l = weak.lock();
      if (l && l->widget) {
        l->repaintPending = false;
        l->widget->update();
      }
    });
  });
}

LivePreviewWidget::~LivePreviewWidget() {
  mailbox_.setOnPublish(nullptr);
  link_->widget = nullptr;
  // The handles observe the controller, which goes before the children do.
  delete handles_;
}

PreviewPoint LivePreviewWidget::toPreview(const QPointF& position) const {
  return {position.x(), height() - position.y()};
}

PreviewSize LivePreviewWidget::viewSize() const { return {static_cast<double>(width()), static_cast<double>(height())}; }

void LivePreviewWidget::paintEvent(QPaintEvent*) {
  {
    QPainter painter(this);
    renderer_.draw(painter, rect());
  }
  // While the picture covers the whole widget with opaque pixels, the
  // widgets behind it need no painting under each new frame (a fill of the
  // whole area a frame). Told for the next paint, as Qt decides what to
  // paint behind before this one: a paint that no longer covers it (the
  // first, a see-through frame, a size with bands) asks for one more with
  // the background, which comes before anything else shows.
  const bool covered = renderer_.lastDrawCoveredArea();
  if (covered != testAttribute(Qt::WA_OpaquePaintEvent)) {
    setAttribute(Qt::WA_OpaquePaintEvent, covered);
    if (!covered) {
      update();
    }
  }
}

void LivePreviewWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  handles_->setGeometry(rect());
}

void LivePreviewWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  if (leftButtonDown_) {
    // The release of the last press never came (the grab was lost): end
    // that drag before this one starts.
    controller_.mouseUp();
  }
  leftButtonDown_ = true;
  controller_.mouseDown(toPreview(event->position()), viewSize());
  event->accept();
}

void LivePreviewWidget::mouseMoveEvent(QMouseEvent* event) {
  if (leftButtonDown_) {
    controller_.mouseDragged(toPreview(event->position()), viewSize());
  } else {
    controller_.pointerHovered(toPreview(event->position()), viewSize());
  }
  event->accept();
}

void LivePreviewWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !leftButtonDown_) {
    event->ignore();
    return;
  }
  leftButtonDown_ = false;
  controller_.mouseUp();
  event->accept();
}

void LivePreviewWidget::enterEvent(QEnterEvent* event) {
  controller_.pointerHovered(toPreview(event->position()), viewSize());
  QWidget::enterEvent(event);
}

void LivePreviewWidget::leaveEvent(QEvent* event) {
  controller_.pointerLeft();
  QWidget::leaveEvent(event);
}

void LivePreviewWidget::wheelEvent(QWheelEvent* event) {
  // Pixel deltas come from precise devices (touchpads); a plain wheel gives
  // angle deltas of 120 per notch.
  const double deltaY = !event->pixelDelta().isNull()
                            ? event->pixelDelta().y()
                            : event->angleDelta().y() / 120.0 * scrollUnitsPerWheelNotch;
  if (deltaY != 0) {
    controller_.scroll(deltaY);
  }
  event->accept();
}

bool LivePreviewWidget::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    if (gesture->gestureType() == Qt::ZoomNativeGesture) {
      controller_.magnify(gesture->value());
      return true;
    }
  }
  return QWidget::event(event);
}

} // namespace lanternfly::preview
