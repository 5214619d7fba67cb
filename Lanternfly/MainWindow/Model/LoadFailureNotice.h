#pragma once
// The line the main window shows about the last file it could not open,
// whatever is live or queued: a drop it refused, or a load the live deck or
// the on-deck queue could not make ("Could not open <name>: <why>."). The
// newest failure shows. It goes when the source that reported it clears it
// (its next load, hand-over or clear), and a refused drop goes with the next
// change of either source or the next 3D model shown.
//
// Main thread only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/observation/Observable.h"
#include "platform/observation/Subscription.h"

namespace lanternfly {
class OnDeckSource;
class SlideDeck;
} // namespace lanternfly

namespace lanternfly::mainwindow {

class LoadFailureNotice final {
public:
  // Both outlive the notice.
  LoadFailureNotice(SlideDeck& deck, OnDeckSource& onDeck);
  ~LoadFailureNotice();
  LoadFailureNotice(const LoadFailureNotice&) = delete;
  LoadFailureNotice& operator=(const LoadFailureNotice&) = delete;

  // A file refused before any load: `reason` in plain words.
  void refuse(const std::filesystem::path& file, std::string_view reason);
  // A 3D model loaded and shows: a load that worked, as a deck's or the
  // queue's, which ends a refused drop's line.
  void modelInstalled();

  platform::Observable<std::optional<std::string>> text;

private:
  enum class Origin { none, deck, onDeck, refusal };
  void follow(Origin origin, const std::optional<std::string>& error);
  void sourceChanged();

  SlideDeck& deck_;
  OnDeckSource& onDeck_;
  Origin shown_ = Origin::none;
  platform::Subscription deckSubscription_;
  platform::Subscription onDeckSubscription_;
};

} // namespace lanternfly::mainwindow
