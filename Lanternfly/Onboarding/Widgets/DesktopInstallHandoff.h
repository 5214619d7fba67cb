#pragma once
// The real hand-over for the install-location probe: starts the moved copy
// as a process of its own, leaves through the shell's quit path, and shows
// folders in the desktop's file manager (org.freedesktop.FileManager1 over
// the session bus, else the folder opened as a URL).
//
// GUI thread only.

#include <functional>

#include "Lanternfly/Onboarding/InstallLocationProbe.h"

namespace lanternfly {

class DesktopInstallHandoff final : public InstallHandoff {
public:
  // `quit` is the application's ordinary quit path.
  explicit DesktopInstallHandoff(std::function<void()> quit);

  std::optional<std::string> launch(const std::filesystem::path& executable) override;
  void terminate() override;
  void revealItem(const std::filesystem::path& item) override;
  void openFolder(const std::filesystem::path& folder) override;

private:
  const std::function<void()> quit_;
};

} // namespace lanternfly
