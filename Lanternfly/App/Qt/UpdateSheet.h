#pragma once
// The update-available sheet: the new version and the running one, a link
// to the release notes when there are any, and "Later" (Escape) and
// "Download" (Return). It only reports the choice; its presenter clears the
// offer and closes it. Closing it any other way (the window's close button,
// a quit) is no choice: the version stays on offer.
//
// GUI thread only.

#include <QDialog>

class QPushButton;

#include <functional>

#include "Lanternfly/App/Model/AppPorts.h"

namespace lanternfly::app {

class UpdateSheet final : public QDialog {
public:
  UpdateSheet(const AvailableUpdate& update, std::function<void()> onDownload, std::function<void()> onLater,
              QWidget* parent = nullptr);

protected:
  void keyPressEvent(QKeyEvent* event) override; // Escape: Later

private:
  std::function<void()> onDownload_;
  std::function<void()> onLater_;
  bool answered_ = false;
  QPushButton* later_ = nullptr;
};

} // namespace lanternfly::app
