#pragma once
// The diagnostics report's save panel, file-manager reveal and failure alert
// as Qt dialogs.
//
// GUI thread only.

#include <functional>

#include "Lanternfly/Diagnostics/DiagnosticsSaveFlow.h"

class QWidget;

namespace lanternfly::app {

class DiagnosticsDialogs final : public Diagnostics::DiagnosticsUi {
public:
  // Shows a file in the file manager; the callback runs, later, with why
  // nothing showed it.
  using Reveal = std::function<void(const std::filesystem::path&, std::function<void(const std::string&)>)>;
  DiagnosticsDialogs(QWidget* parent, Reveal reveal);
  std::optional<std::filesystem::path> runSavePanel(const SavePanel& panel) override;
  void revealFile(const std::filesystem::path& file) override;
  void showWarning(const std::string& message, const std::string& informative) override;

  // The user's desktop folder, or home when there is none.
  static std::filesystem::path desktopDirectory();

private:
  QWidget* const parent_;
  const Reveal reveal_;
};

} // namespace lanternfly::app
