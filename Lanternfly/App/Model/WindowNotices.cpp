/*
 * Chooses the single notice the window shows. Each setter records one fact and calls update(),
 * which works the choice out afresh from all of them: a save problem comes first, then the camera
 * being off, then the camera having been added back. A dismissed notice is remembered by its full
 * content.
 */
#include "Lanternfly/App/Model/WindowNotices.h"

#include "platform/text/PrivateText.h"

namespace lanternfly::app {

namespace {

// The settings' problem carries the system's text, the layout's plain words.
bool diskFull(const std::optional<std::string>& problem) {
  // Both wordings are searched for, so either problem can be recognised as a full disk.
  return problem && (problem->find("No space left on device") != std::string::npos ||
                     problem->find("the disk is full") != std::string::npos);
}

} // namespace

void WindowNotices::setSettingsProblem(const std::optional<std::string>& problem) {
  settingsProblem_ = problem;
  update();
}

void WindowNotices::setSessionProblem(const std::optional<std::string>& problem) {
  sessionProblem_ = problem;
  update();
}

void WindowNotices::cameraRemoved() {
  cameraOff_ = true;
  update();
}

void WindowNotices::cameraAddedBack() {
  cameraBack_ = true;
  update();
}

void WindowNotices::dismiss() {
  // Taken before update() runs, which then finds the same notice again and hides it.
  dismissed_ = shown.get();
  update();
}

std::optional<WindowNotice> WindowNotices::saveNotice() const {
  if (!settingsProblem_ && !sessionProblem_) {
    return std::nullopt;
  }
  // With two problems the settings' reason is the one shown. It goes through withoutPrivateText
  // before it becomes part of the notice.
  const std::string why = platform::withoutPrivateText(settingsProblem_ ? *settingsProblem_ : *sessionProblem_, home_);
  std::string title;
  // Tested first because it replaces the other titles: a full disk reported for the layout alone
  // still gives the general title.
  if (diskFull(settingsProblem_) || diskFull(sessionProblem_)) {
    title = "The disk is full: Lanternfly can't save";
  } else if (settingsProblem_ && sessionProblem_) {
    title = "Lanternfly can't save its settings or this deck's layout";
  } else if (settingsProblem_) {
    title = "Lanternfly can't save its settings";
  } else {
    title = "Lanternfly can't save this deck's layout";
  }
  return WindowNotice{WindowNotice::Kind::cannotSave, title,
                      why + ". Changes made now are lost when Lanternfly quits; what was saved before is kept."};
}

void WindowNotices::update() {
  std::optional<WindowNotice> next = saveNotice();
  if (!next && cameraOff_) {
    next = WindowNotice{WindowNotice::Kind::cameraOff, "Lanternfly's camera is off",
                        "It was removed, so call apps no longer get a picture and the preview is still. Reopen "
                        "Lanternfly to add the camera back."};
  }
  if (!next && cameraBack_) {
    next = WindowNotice{WindowNotice::Kind::cameraBack, "Lanternfly added its camera back",
                        "It had been removed. To remove it for good, choose Remove Lanternfly Camera\u2026 in the "
                        "Help menu, then quit and uninstall Lanternfly."};
  }
  // Compared as a whole, so new wording shows again: after a settings notice is dismissed, a
  // layout problem on top changes the title and brings a notice back. The test follows the choice,
  // so a hidden notice does not make room for a lower one.
  if (next && dismissed_ && *next == *dismissed_) {
    next.reset();
  }
  shown.set(next);
}

} // namespace lanternfly::app
