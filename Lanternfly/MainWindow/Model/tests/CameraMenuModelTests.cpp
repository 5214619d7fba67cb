/*
 * Checks the camera menu as a pure function of its state: each test fills in a CameraMenuState,
 * builds the menu and reads the options back by position. Automatic comes first and the connected
 * cameras follow in the order given, while a chosen camera that is offline appears apart from them
 * in offlineEntry.
 */
#include <gtest/gtest.h>

#include "Lanternfly/MainWindow/Model/CameraMenuModel.h"

namespace lanternfly::mainwindow {
namespace {

using Kind = CameraDeviceInfo::Kind;
using Transport = CameraDeviceInfo::Transport;

const CameraDeviceInfo deskCam{"usb-1", "Desk Cam", Kind::external, Transport::usb};
const CameraDeviceInfo laptopCam{"pci-2", "Laptop Cam", Kind::builtIn, Transport::builtIn};

TEST(CameraMenu, DisplayNameSuffixFollowsKindThenTransport) {
  struct Case {
    Kind kind;
    Transport transport;
    const char* expected;
  };
  // The first two rows use USB yet get a suffix, so the kind decides before the transport. The
  // last row is virtual without a suffix: the virtual transport counts for an external camera but
  // not for kind other.
  const Case cases[] = {
      {Kind::continuity, Transport::usb, "Cam (iPhone)"},      {Kind::builtIn, Transport::usb, "Cam (Built-in)"},
      {Kind::external, Transport::virtual_, "Cam (Virtual)"}, {Kind::external, Transport::usb, "Cam"},
      {Kind::other, Transport::virtual_, "Cam"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cameraDisplayName({"id", "Cam", c.kind, c.transport}), c.expected);
  }
}

TEST(CameraMenu, NothingConnectedNothingChosen) {
  const CameraMenu menu = cameraMenu({});
  // An ASSERT, since the next line indexes the list and must not run on an empty one.
  ASSERT_EQ(menu.options.size(), 1u);
  EXPECT_EQ(menu.options[0], (CameraMenuOption{std::nullopt, "Automatic", false, true, false}));
  EXPECT_FALSE(menu.offlineEntry);
}

// The remembered name is expected back character for character, markup included, with only the
// offline suffix added. Automatic stays unchecked because a choice still exists, even though its
// camera is away.
TEST(CameraMenu, ChosenCameraOfflineShowsItsRememberedName) {
  CameraMenuState state;
  state.selectedUID = "usb-9";
  state.pinnedDisplayName = "Old & <b>Cam</b>";
  state.isSelectedCameraOffline = true;
  CameraMenu menu = cameraMenu(state);
  ASSERT_EQ(menu.options.size(), 1u);
  EXPECT_FALSE(menu.options[0].isChecked);
  EXPECT_EQ(menu.offlineEntry, "Old & <b>Cam</b> (Offline)");

  state.pinnedDisplayName.reset(); // never remembered: no entry, no check mark
  menu = cameraMenu(state);
  EXPECT_FALSE(menu.offlineEntry);
  EXPECT_FALSE(menu.options[0].isChecked);
}

TEST(CameraMenu, MarkerShowsTheCameraInUseUnlessItIsTheChosenOne) {
  CameraMenuState state;
  state.available = {deskCam, laptopCam};
  state.activeUID = "pci-2";
  CameraMenu menu = cameraMenu(state); // Automatic, the feed picked the second
  // Automatic is option 0, so the desk camera is option 1 and the laptop camera, the active one,
  // is option 2.
  ASSERT_EQ(menu.options.size(), 3u);
  EXPECT_TRUE(menu.options[0].isChecked);
  EXPECT_TRUE(menu.options[1].dividerBefore);
  EXPECT_FALSE(menu.options[1].hasActiveMarker);
  EXPECT_TRUE(menu.options[2].hasActiveMarker);
  EXPECT_EQ(menu.options[2].title, "Laptop Cam (Built-in)");

  state.selectedUID = "pci-2"; // chosen and in use: check mark, no marker anywhere
  menu = cameraMenu(state);
  EXPECT_FALSE(menu.options[0].isChecked);
  EXPECT_TRUE(menu.options[2].isChecked);
  for (const auto& option : menu.options) {
    EXPECT_FALSE(option.hasActiveMarker) << option.title;
  }

  state.selectedUID = "usb-9"; // chosen one is gone: the stand-in carries the marker
  state.isSelectedCameraOffline = true;
  state.pinnedDisplayName = "Gone";
  menu = cameraMenu(state);
  EXPECT_TRUE(menu.options[2].hasActiveMarker);
  EXPECT_EQ(menu.offlineEntry, "Gone (Offline)");
}

// Options are told apart by UID, not by title: with two cameras called Cam and "b" selected, only
// the second gets the check mark.
TEST(CameraMenu, SameNamedCamerasStayTwoOptions) {
  CameraMenuState state;
  state.available = {{"a", "Cam", Kind::external, Transport::usb}, {"b", "Cam", Kind::external, Transport::usb}};
  state.selectedUID = "b";
  const CameraMenu menu = cameraMenu(state);
  ASSERT_EQ(menu.options.size(), 3u);
  EXPECT_EQ(menu.options[1].tag, "a");
  EXPECT_EQ(menu.options[2].tag, "b");
  EXPECT_FALSE(menu.options[1].isChecked);
  EXPECT_TRUE(menu.options[2].isChecked);
}

} // namespace
} // namespace lanternfly::mainwindow
