#pragma once
// What the relocation view shows for the install-location probe's state: the
// route from where the application runs to where it will be installed, the
// buttons' texts and whether they work, and the failure box.
//
// Main thread only (it reads the probe).

#include <optional>
#include <string>

#include "Lanternfly/Onboarding/InstallLocationProbe.h"

namespace lanternfly {

struct RelocationTile {
  std::string caption;
  std::string icon; // an icon-theme name
  std::string value;
};

class RelocationViewModel final {
public:
  explicit RelocationViewModel(InstallLocationProbe& probe) : probe_(probe) {}

  static constexpr const char* kTitle = "Move Lanternfly to your applications";
  static constexpr const char* kSubtitle =
      "Lanternfly can't set up its camera from a removable volume or a download folder. We'll handle the move "
      "and reopen Lanternfly for you.";
  static constexpr const char* kRevealLabel = "Move it yourself in the file manager";
  static constexpr const char* kFailureHeading = "Couldn't move automatically";

  // The route row (for diskImage and elsewhere; none when already installed).
  std::optional<RelocationTile> sourceTile() const;
  RelocationTile destinationTile() const;

  bool isBusy() const { return probe_.relocation().isBusy(); }
  std::string mainButtonLabel() const;
  bool buttonsEnabled() const { return !isBusy(); }
  // The move cannot work from a build folder: the button is off and the
  // view says what to do instead.
  bool moveEnabled() const { return buttonsEnabled() && !probe_.buildTree(); }
  std::string subtitle() const;
  // The failure box: the failure's text, none unless the move failed.
  std::optional<std::string> failureText() const;
  std::string manualInstruction() const;
  // Said under the buttons when no file manager showed `folder` after
  // "Move it yourself": where the running copy is, and what to do by hand.
  std::string revealFailureText(const std::filesystem::path& folder, const std::string& reason) const;

  void moveClicked() { probe_.relocate(); }
  void revealClicked() { probe_.revealInFinder(); }
  InstallLocationProbe& probe() { return probe_; }

private:
  InstallLocationProbe& probe_;
};

} // namespace lanternfly
