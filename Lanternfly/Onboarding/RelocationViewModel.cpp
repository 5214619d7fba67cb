/*
 * Turns the probe's location, relocation status and build-tree check into the texts of the
 * relocation view. Nothing is cached: each call reads the probe again, so the view has to ask anew
 * after the probe changes.
 */
#include "Lanternfly/Onboarding/RelocationViewModel.h"

namespace lanternfly {

// A disk image is named by the last part of its path, any other place by the folder around it:
// "/home/u/Downloads/Lanternfly" gives "Downloads". Installed copies have no tile.
std::optional<RelocationTile> RelocationViewModel::sourceTile() const {
  const InstallLocation& location = probe_.location();
  switch (location.kind) {
  case InstallLocation::Kind::diskImage:
    return RelocationTile{"Currently running from", "drive-removable-media", location.path.filename().string()};
  case InstallLocation::Kind::elsewhere:
    return RelocationTile{"Currently running from", "folder", location.path.parent_path().filename().string()};
  case InstallLocation::Kind::applications:
  case InstallLocation::Kind::userApplications:
    break;
  }
  return std::nullopt;
}

RelocationTile RelocationViewModel::destinationTile() const { return {"Will install to", "folder", "~/.local"}; }

// A failed move gets the same label as an idle one, so the button offers the move again.
std::string RelocationViewModel::mainButtonLabel() const {
  switch (probe_.relocation().kind) {
  case RelocationStatus::Kind::moving:
    return "Moving\u2026";
  case RelocationStatus::Kind::relaunching:
    return "Reopening\u2026";
  case RelocationStatus::Kind::idle:
  case RelocationStatus::Kind::failed:
    break;
  }
  return "Move to ~/.local and Relaunch";
}

// A build tree replaces the usual promise to handle the move, matching moveEnabled(), which is
// false in that case.
std::string RelocationViewModel::subtitle() const {
  if (const auto& build = probe_.buildTree()) {
    return InstallLocationProbe::buildTreeExplanation(*build);
  }
  return kSubtitle;
}

// The message is passed on only in the failed state.
std::optional<std::string> RelocationViewModel::failureText() const {
  RelocationStatus status = probe_.relocation();
  if (status.kind != RelocationStatus::Kind::failed) {
    return std::nullopt;
  }
  return status.message;
}

std::string RelocationViewModel::manualInstruction() const {
  // Neutral for every starting place: the copy may be on a volume or in any folder.
  return "Copy the contents of the Lanternfly folder into ~/.local yourself, then open ~/.local/bin/lanternfly.";
}

// Joins the opener's reason, the running copy's path and manualInstruction(), so the user can
// finish by hand without a file manager.
std::string RelocationViewModel::revealFailureText(const std::filesystem::path& folder,
                                                   const std::string& reason) const {
  return "No file manager opened " + folder.string() + " (" + reason + "). Lanternfly runs from " +
         probe_.location().path.string() + ". " + manualInstruction();
}

} // namespace lanternfly
