#pragma once
// Paints the newest frame of the preview mailbox, letterboxed to 16:9 on
// black. The mailbox's publish callback (on the pump's queue) asks for one
// repaint on the main executor; repaints still pending are not asked again.
//
// GUI thread, except the publish callback.

#include <QWidget>

#include <atomic>
#include <memory>

#include "Lanternfly/FramePump/CompositePreview.h"
#include "platform/SerialQueue.h"

namespace lanternfly::app {

class PreviewWidget final : public QWidget {
public:
  // `mailbox` must outlive the widget; `main` must outlive any work the
  // widget posts (the process's executor).
  PreviewWidget(CompositePreview& mailbox, platform::MainExecutor& main, QWidget* parent = nullptr);
  ~PreviewWidget() override;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return width * 9 / 16; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  struct Link {
    PreviewWidget* widget;
    std::atomic<bool> repaintPending{false};
  };
  CompositePreview& mailbox_;
  const std::shared_ptr<Link> link_;
};

} // namespace lanternfly::app
