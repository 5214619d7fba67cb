/*
 * Draws the mailbox's latest frame and turns publish callbacks from another thread into repaints
 * on the main one. The shared link lets a posted repaint find out whether the widget still exists.
 */
#include "Lanternfly/App/Qt/PreviewWidget.h"

#include <QImage>
#include <QPainter>

namespace lanternfly::app {

PreviewWidget::PreviewWidget(CompositePreview& mailbox, platform::MainExecutor& main, QWidget* parent)
    : QWidget(parent), mailbox_(mailbox), link_(std::make_shared<Link>(this)) {
  // Qt does not clear the background with this attribute, so paintEvent has to fill the whole
  // widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAccessibleName(QStringLiteral("Live preview"));
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  std::weak_ptr<Link> weak = link_;
  platform::MainExecutor* executor = &main;
  mailbox_.setOnPublish([weak, executor] {
    auto link = weak.lock();
    // The exchange returns the old value, so of three publishes before the posted task runs, only
    // the first posts.
    if (!link || link->repaintPending.exchange(true)) {
      return;
    }
    executor->post([weak] {
      if (auto l = weak.lock()) {
        // Cleared before the update, so a frame published from now on asks for a repaint of its
        // own.
        l->repaintPending = false;
        l->widget->update();
      }
    });
  });
}

PreviewWidget::~PreviewWidget() { mailbox_.setOnPublish(nullptr); }

void PreviewWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  const auto frame = mailbox_.latest();
  if (!frame || frame->width() <= 0 || frame->height() <= 0) {
    return;
  }
  // BGRA in memory is Qt's 32-bit RGB on a little-endian machine; the image
  // wraps the buffer without a copy and lives only for this paint.
  const QImage image(frame->data(), frame->width(), frame->height(), static_cast<qsizetype>(frame->stride()),
                     QImage::Format_RGB32);
  // A 1920 by 1080 frame in an 800 by 600 widget becomes 800 by 450, with 75 black rows above and
  // below.
  QSize target = image.size().scaled(size(), Qt::KeepAspectRatio);
  QRect where(QPoint(0, 0), target);
  where.moveCenter(rect().center());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(where, image);
}

} // namespace lanternfly::app
