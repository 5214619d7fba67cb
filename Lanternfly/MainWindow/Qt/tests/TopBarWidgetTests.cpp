// The top bar on the offscreen platform: the status pill and its failure
// popover, the camera menu's items, the guide button.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "Lanternfly/MainWindow/Qt/CameraMenuButton.h"
#include "Lanternfly/MainWindow/Qt/SymbolIcons.h"
#include "Lanternfly/MainWindow/Qt/ExtensionStatusWidget.h"
#include "Lanternfly/MainWindow/Qt/TopBarWidget.h"
#include "Lanternfly/MainWindow/Qt/tests/ViewsOffscreen.h"

namespace lanternfly::mainwindow {
namespace {

using namespace testing;
using Status = ExtensionInstallerStatus;

// Drives one status widget through four states, in each checking the pill's label and whether a
// click opens the failure popover. Try Again is tested by the Return key and by its button.
TEST(ExtensionStatusWidget, OnlyAFailureOpensDetailsAndTryAgainClosesFirst) {
  viewsApp();
  std::vector<bool> openAtActivate;
  ExtensionStatusWidget* status = nullptr;
  // The callback captures the pointer by reference because the pointer gets its value only once
  // the constructor returns. It can therefore run only after that, here from the key press and
  // click below.
  status = new ExtensionStatusWidget([&] { openAtActivate.push_back(status->isShowingFailureDetail()); });
  auto* camera = new CameraMenuButton({});
  TopBarWidget bar(status, camera);
  bar.resize(700, 60);
  bar.show();

  status->setState({Status::awaitingActivation(), false, false});
  EXPECT_EQ(status->pill()->label(), "Activate in Settings");
  EXPECT_FALSE(status->pill()->isEnabled()) << "no click outside the failed state";
  EXPECT_TRUE(status->pill()->toolTip().isEmpty());
  QTest::mouseClick(status->pill(), Qt::LeftButton);
  EXPECT_FALSE(status->isShowingFailureDetail());

  // Running, but no route: the hover text (wrapped) says why.
  status->setState({Status::installed(), false, false,
                    CameraRouteState{true, CameraRoutes::fromStatus(R"({"publishers":[]})"), {}}});
  EXPECT_EQ(status->pill()->label(), "Not visible to apps");
  EXPECT_TRUE(status->pill()->toolTip().contains("Camera device: off (the camera daemon does not list it)"))
      << status->pill()->toolTip().toStdString();
  keepScreenshot(bar, "top-bar-no-route");

  status->setState({Status::failed("Secure Boot rejected the camera module."), false, false});
  EXPECT_EQ(status->pill()->label(), "Failed");
  EXPECT_EQ(status->pill()->toolTip(), "View error details");
  keepScreenshot(bar, "top-bar-failed");
  QTest::mouseClick(status->pill(), Qt::LeftButton);
  // An assertion that stops the test, since the next lines read the popover's contents.
  ASSERT_TRUE(status->isShowingFailureDetail());
  EXPECT_EQ(status->detail()->message()->text(), "Secure Boot rejected the camera module.");
  EXPECT_TRUE(status->detail()->message()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(status->detail()->remedy()->isVisible());
  keepScreenshot(*status->detail(), "extension-failure-detail");

  // The callback stores what isShowingFailureDetail() returned at the moment it ran. One stored
  // false thus proves two things: it ran exactly once, and the popover was already closed by then.
  QTest::keyClick(status->detail(), Qt::Key_Return); // Return is "Try Again"
  EXPECT_EQ(openAtActivate, std::vector<bool>{false}) << "closed before activating";
  EXPECT_FALSE(status->isShowingFailureDetail());

  status->setState({Status::failed("disk full"), false, false}); // no remedy box
  QTest::mouseClick(status->pill(), Qt::LeftButton);
  ASSERT_TRUE(status->isShowingFailureDetail());
  EXPECT_FALSE(status->detail()->remedy()->isVisible());
  QTest::mouseClick(status->detail()->tryAgainButton(), Qt::LeftButton);
  // The first entry is still in the list, so a second false means one more call. The extra
  // parentheses keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ(openAtActivate, (std::vector<bool>{false, false}));
}

// Flattens a menu to one string per action, in menu order, so that a test can compare the whole
// menu at once. In "Old Cam (Offline) (disabled)" the first suffix is the action's own text and
// the second is added here.
QStringList items(const QMenu& menu) {
  QStringList out;
  for (QAction* a : menu.actions()) {
    out << (a->isSeparator() ? QStringLiteral("---")
                             : (a->isChecked() ? QStringLiteral("[x] ") : QString()) + a->text() +
                                   (a->isEnabled() ? QString() : QStringLiteral(" (disabled)")));
  }
  return out;
}

TEST(CameraMenuButton, ItemsCheckMarkerOfflineAndLiteralNames) {
  viewsApp();
  std::vector<std::optional<std::string>> chosen;
  CameraMenuButton button([&](std::optional<std::string> id) { chosen.push_back(std::move(id)); });
  EXPECT_EQ(button.toolTip(), "Camera");
  // Before any state is set, the menu holds the automatic choice alone, already checked.
  EXPECT_EQ(items(*button.cameraMenu()), QStringList{"[x] Automatic"});

  CameraMenuState state;
  state.available = {{"a", "R&D <b>Cam</b>", CameraDeviceInfo::Kind::external, CameraDeviceInfo::Transport::usb},
                     {"b", "Loop", CameraDeviceInfo::Kind::external, CameraDeviceInfo::Transport::virtual_}};
  // Only activeUID is set, not selectedUID. The check mark follows the choice and so stays on
  // Automatic, while the marker follows the camera in use.
  state.activeUID = "b";
  button.setState(state);
  EXPECT_EQ(items(*button.cameraMenu()), (QStringList{"[x] Automatic", "---", "R&&D <b>Cam</b>", "Loop (Virtual)"}));
  // The camera in use carries the green marker, and only it.
  EXPECT_TRUE(button.cameraMenu()->actions()[2]->icon().isNull());
  // The separator counts as an action, so index 2 is camera "a" and index 3 is camera "b". The
  // pixel compared is the middle of the 16 by 16 icon.
  const QImage marker = button.cameraMenu()->actions()[3]->icon().pixmap(16, 16).toImage();
  ASSERT_FALSE(marker.isNull());
  EXPECT_EQ(marker.pixelColor(8, 8).rgb(), colorOf(StripColor::green).rgb());
  // "&&" shows a single "&": the name is not a mnemonic.
  button.cameraMenu()->actions()[2]->trigger();
  EXPECT_EQ(chosen, (std::vector<std::optional<std::string>>{std::string("a")}));
  button.cameraMenu()->actions()[0]->trigger();
  // Choosing Automatic reports an empty optional instead of a camera id.
  EXPECT_EQ(chosen.back(), std::nullopt);

  // The selected id has no device in the list any more, so its entry takes its text from
  // pinnedDisplayName and cannot be chosen. Automatic loses its check mark because a selection now
  // exists.
  state.available.clear();
  state.selectedUID = "gone";
  state.pinnedDisplayName = "Old Cam";
  state.isSelectedCameraOffline = true;
  button.setState(state);
  EXPECT_EQ(items(*button.cameraMenu()), (QStringList{"Automatic", "---", "Old Cam (Offline) (disabled)"}));
}

TEST(GuideButton, AsksForTheConfirmation) {
  viewsApp();
  int asked = 0;
  GuideButton guide([&] { ++asked; });
  guide.show();
  EXPECT_EQ(guide.toolTip(), "Load Lanternfly Guide");
  EXPECT_EQ(guide.accessibleName(), "Load Lanternfly Guide");
  QTest::mouseClick(&guide, Qt::LeftButton);
  EXPECT_EQ(asked, 1);
}

} // namespace
} // namespace lanternfly::mainwindow
