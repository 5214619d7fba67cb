// What the window's banner says, and when.

#include <gtest/gtest.h>

#include "Lanternfly/App/Model/WindowNotices.h"

namespace lanternfly::app {
namespace {

using Kind = WindowNotice::Kind;

// Feeds save problems and camera events into WindowNotices and reads the single notice it exposes
// through shown. One test runs a table of settings and session problems through a fresh object per
// case, checking title and detail, then clears both. The other drives one object through a fixed
// sequence, so each expectation there depends on the calls before it.
TEST(WindowNotices, ASaveProblemSaysWhatAndWhyWithTheHomeAsTilde) {
  struct Case {
    std::optional<std::string> settings;
    std::optional<std::string> session;
    std::string title;
  } cases[] = {
      {"cannot write /home/ada/.config/Lanternfly/settings.json: Read-only file system", std::nullopt,
       "Lanternfly can't save its settings"},
      {std::nullopt, "cannot write /home/ada/.local/share/Lanternfly/sessions/x.zeph: Permission denied",
       "Lanternfly can't save this deck's layout"},
      {"cannot write a: Permission denied", "cannot write b: Permission denied",
       "Lanternfly can't save its settings or this deck's layout"},
      {std::nullopt, "cannot write b: No space left on device", "The disk is full: Lanternfly can't save"},
      {std::nullopt, "The deck's layout couldn't be saved: the disk is full",
       "The disk is full: Lanternfly can't save"},
  };
  for (const auto& c : cases) {
    WindowNotices notices("/home/ada");
    notices.setSettingsProblem(c.settings);
    notices.setSessionProblem(c.session);
    const auto shown = notices.shown.get();
    ASSERT_TRUE(shown) << c.title;
    EXPECT_EQ(shown->kind, Kind::cannotSave);
    EXPECT_EQ(shown->title, c.title);
    EXPECT_EQ(shown->detail.find("/home/ada"), std::string::npos) << shown->detail;
    // With both problems set, the detail must open with the settings one. Thirteen characters is
    // exactly the length of "cannot write ", so the comparison stops before the path, where the
    // home folder may have been shortened.
    EXPECT_TRUE(shown->detail.starts_with(c.settings ? c.settings->substr(0, 13) : c.session->substr(0, 13)));
    // Written again: gone.
    notices.setSettingsProblem(std::nullopt);
    // Both problems have to be cleared before the notice goes, since either one alone is enough to
    // show it.
    notices.setSessionProblem(std::nullopt);
    EXPECT_FALSE(notices.shown.get());
  }
}

// The most pressing notice shows; a dismissed one stays away until there is
// something else to say.
TEST(WindowNotices, TheMostPressingShowsAndDismissedStaysAway) {
  WindowNotices notices;
  EXPECT_FALSE(notices.shown.get());
  notices.cameraAddedBack();
  EXPECT_EQ(notices.shown.get()->kind, Kind::cameraBack);
  notices.cameraRemoved();
  EXPECT_EQ(notices.shown.get()->kind, Kind::cameraOff);
  notices.setSettingsProblem("cannot write x: Permission denied");
  EXPECT_EQ(notices.shown.get()->kind, Kind::cannotSave);
  // Dismissing empties the banner completely: the camera notice waiting underneath does not step
  // forward.
  notices.dismiss();
  EXPECT_FALSE(notices.shown.get());
  notices.setSettingsProblem("cannot write x: Permission denied");
  EXPECT_FALSE(notices.shown.get()) << "the same problem again";
  // A changed reason for the same file counts as something new, so it shows despite the earlier
  // dismissal.
  notices.setSettingsProblem("cannot write x: No space left on device");
  EXPECT_EQ(notices.shown.get()->title, "The disk is full: Lanternfly can't save");
  notices.setSettingsProblem(std::nullopt);
  EXPECT_EQ(notices.shown.get()->kind, Kind::cameraOff) << "solved: what is left shows";
}

} // namespace
} // namespace lanternfly::app
