#pragma once
// The passive notes over the live preview and their one-time rules: the
// self-view mirror note (after setup, at the first deck of the user's own:
// 1.2 s later, for 14 s, then never again), the Fingerpaint hint (at the
// first pointing the Fingerpaint session sees: at once, for 6 s, then never
// again), and whether the filmstrip shows. A message is remembered as shown
// in the settings when it is dismissed or runs out, never when it appears,
// so quitting early offers it again.
//
// Main thread only. The timing steps run on the main executor and hold the
// hints weakly.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Lanternfly/MainWindow/Model/MainViewPorts.h"
#include "platform/SerialQueue.h"
#include "platform/observation/Observable.h"
#include "platform/settings/Settings.h"

namespace lanternfly::mainwindow {

class PreviewHints final {
public:
  struct Collaborators {
    MainViewDeck& deck;
    platform::Settings& settings;
    platform::MainExecutor& main;
    // Opens an address in the browser; may be empty.
    std::function<void(const std::string& url)> openURL;
    // The compatibility and FAQ page; must be https.
    std::string compatibilityPageURL;
  };

  static constexpr std::chrono::milliseconds noticeDelay{1200};
  static constexpr std::chrono::seconds noticeShownFor{14};
  static constexpr std::chrono::seconds hintShownFor{6};

  explicit PreviewHints(Collaborators collaborators);
  ~PreviewHints();
  PreviewHints(const PreviewHints&) = delete;
  PreviewHints& operator=(const PreviewHints&) = delete;

  platform::Observable<bool> isSelfViewNoticeVisible{false};
  platform::Observable<bool> isFingerpaintHintVisible{false};

  // Starts the note's timing unless it was shown, setup is not completed,
  // the deck has no source or shows the guide deck, or the timing runs.
  void scheduleSelfViewNoticeIfNeeded();
  void dismissSelfViewNotice();
  // Opens the compatibility page; the note stays.
  void openCompatibilityPage();
  // Shows the hint unless it was shown or its timing runs.
  void showFingerpaintHintIfNeeded();
  void dismissFingerpaintHint();

  bool hasSelfViewNoticeTask() const { return noticeTask_.isValid(); }
  bool hasFingerpaintHintTask() const { return hintTask_.isValid(); }
  // The live deck has a source of two or more slides.
  bool showsFilmstrip() const;

  std::weak_ptr<PreviewHints*> weakSelf() const { return self_; }

private:
  MainViewDeck& deck_;
  platform::Settings& settings_;
  platform::MainExecutor& main_;
  const std::function<void(const std::string&)> openURL_;
  const std::string compatibilityPageURL_;

  platform::CancelToken noticeTask_;
  platform::CancelToken hintTask_;
  const std::shared_ptr<PreviewHints*> self_;
};

} // namespace lanternfly::mainwindow
