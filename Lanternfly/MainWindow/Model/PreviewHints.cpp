/*
 * Runs two one-time messages on main-executor timers and records them in the settings once they
 * end. The self-view note passes through two timers, a delay and then a display time, while the
 * Fingerpaint hint appears at once and needs one. Both end in their dismiss method, whether the
 * user or the timer calls it.
 */
#include "Lanternfly/MainWindow/Model/PreviewHints.h"

#include "Lanternfly/MainWindow/Model/MainViewController.h"

namespace lanternfly::mainwindow {

PreviewHints::PreviewHints(Collaborators c)
    : deck_(c.deck), settings_(c.settings), main_(c.main), openURL_(std::move(c.openURL)),
      compatibilityPageURL_(std::move(c.compatibilityPageURL)), self_(std::make_shared<PreviewHints*>(this)) {}

PreviewHints::~PreviewHints() {
  noticeTask_.cancel();
  hintTask_.cancel();
}

void PreviewHints::scheduleSelfViewNoticeIfNeeded() {
  // A setting that was never stored reads as false, so the note waits until setup is recorded as
  // completed.
  if (settings_.boolValue(MainViewKeys::selfViewMirrorNoticeShown).value_or(false) ||
      !settings_.boolValue(MainViewKeys::setupCompleted).value_or(false) || !deck_.hasSource() ||
      deck_.currentSourceIsWelcome() || hasSelfViewNoticeTask()) {
    return;
  }
  std::weak_ptr<PreviewHints*> weak = self_;
  noticeTask_ = main_.postAfter(noticeDelay, [weak] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    PreviewHints& hints = **self;
    hints.isSelfViewNoticeVisible.set(true);
    // The display timer takes the delay timer's place in noticeTask_, so one cancel in the
    // dismissal stops whichever step is pending.
    hints.noticeTask_ = hints.main_.postAfter(noticeShownFor, [weak] {
      if (auto again = weak.lock()) {
        (*again)->dismissSelfViewNotice();
      }
    });
  });
}

void PreviewHints::dismissSelfViewNotice() {
  noticeTask_.cancel();
  // The task check reads only isValid(), so a fresh token replaces the cancelled one.
  noticeTask_ = platform::CancelToken();
  isSelfViewNoticeVisible.set(false);
  // Also stored when the dismissal comes during the delay, before the note was visible.
  settings_.set(MainViewKeys::selfViewMirrorNoticeShown, true);
}

void PreviewHints::openCompatibilityPage() {
  if (!openURL_ || compatibilityPageURL_.rfind("https://", 0) != 0 ||
      compatibilityPageURL_.size() <= std::string_view("https://").size()) {
    return;
  }
  openURL_(compatibilityPageURL_);
}

void PreviewHints::showFingerpaintHintIfNeeded() {
  if (settings_.boolValue(MainViewKeys::fingerpaintHintShown).value_or(false) || hasFingerpaintHintTask()) {
    return;
  }
  isFingerpaintHintVisible.set(true);
  std::weak_ptr<PreviewHints*> weak = self_;
  hintTask_ = main_.postAfter(hintShownFor, [weak] {
    if (auto self = weak.lock()) {
      (*self)->dismissFingerpaintHint();
    }
  });
}

void PreviewHints::dismissFingerpaintHint() {
  hintTask_.cancel();
  hintTask_ = platform::CancelToken();
  isFingerpaintHintVisible.set(false);
  settings_.set(MainViewKeys::fingerpaintHintShown, true);
}

bool PreviewHints::showsFilmstrip() const { return deck_.hasSource() && deck_.slideCount() >= 2; }

} // namespace lanternfly::mainwindow
