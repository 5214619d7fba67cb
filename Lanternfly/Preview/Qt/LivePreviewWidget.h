#pragma once
// The main window's live preview: paints the newest composited frame of the
// preview mailbox and turns mouse, wheel and trackpad input into the
// PreviewController's steps, with the corner handles laid over it. Points
// become preview points (origin bottom-left, y up) once, here.
//
// The mailbox's publish callback runs on the frame pump's queue: it only
// sets an atomic "repaint pending" and, when that was clear, posts one
// repaint to the main executor, so a stalled main thread finds one repaint
// waiting however many frames arrived. The posted work reaches the widget
// through a token the widget clears when it goes; the widget removes the
// callback (under the mailbox's lock) before it dies.
//
// GUI thread, except the publish callback. The widget never takes keyboard
// focus, so the main view keeps its keys.

#include <QWidget>

#include <atomic>
#include <memory>

#include "Lanternfly/FramePump/CompositePreview.h"
#include "Lanternfly/Preview/Model/PreviewController.h"
#include "Lanternfly/Preview/Qt/PreviewRenderer.h"
#include "platform/SerialQueue.h"

namespace lanternfly::preview {

class SlideCornerHandleOverlay;

class LivePreviewWidget final : public QWidget {
public:
  // A wheel notch without pixel deltas counts as this many scroll units
  // (1 % of scale each), the delta of one line of a plain wheel.
  static constexpr double scrollUnitsPerWheelNotch = 1.0;

  // `mailbox` must outlive the widget; `main` must outlive any work the
  // widget posts (the process's executor).
  LivePreviewWidget(CompositePreview& mailbox, platform::MainExecutor& main,
                    PreviewController::Environment environment, QWidget* parent = nullptr);
  ~LivePreviewWidget() override;

  PreviewController& controller() { return controller_; }
  // Whether a repaint is posted and not yet run (for tests).
  bool isRepaintPending() const { return link_->repaintPending.load(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width * 9 / 16; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;

private:
  struct Link {
    explicit Link(LivePreviewWidget* w) : widget(w) {}
    LivePreviewWidget* widget; // main thread only; null once the widget is gone
    std::atomic<bool> repaintPending{false};
  };

  PreviewPoint toPreview(const QPointF& position) const;
  PreviewSize viewSize() const;

  CompositePreview& mailbox_;
  const PreviewRenderer renderer_;
  PreviewController controller_;
  const std::shared_ptr<Link> link_;
  SlideCornerHandleOverlay* handles_ = nullptr;
  bool leftButtonDown_ = false;
};

} // namespace lanternfly::preview
