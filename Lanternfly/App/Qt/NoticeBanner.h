#pragma once
// The banner that shows WindowNotices' current notice at the top centre of
// the preview: a title, a line or two of detail (selectable, so a path or a
// reason can be copied) and a dismiss button. It hides while there is
// nothing to say and follows its parent's size.
//
// GUI thread only; a child of the preview widget.

#include <QFrame>

#include "Lanternfly/App/Model/WindowNotices.h"
#include "platform/observation/Subscription.h"

class QLabel;
class QPushButton;

namespace lanternfly::app {

class NoticeBanner final : public QFrame {
public:
  static constexpr int maximumWidth = 696;
  static constexpr int topMargin = 12;

  // `notices` must outlive the banner.
  NoticeBanner(WindowNotices& notices, QWidget* parent);
  ~NoticeBanner() override;

  QLabel* title() const { return title_; }
  QLabel* detail() const { return detail_; }
  QPushButton* dismissButton() const { return dismiss_; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void present(const std::optional<WindowNotice>& notice);
  void place();

  WindowNotices& notices_;
  QLabel* title_ = nullptr;
  QLabel* detail_ = nullptr;
  QPushButton* dismiss_ = nullptr;
  platform::Subscription subscription_;
};

} // namespace lanternfly::app
