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
  // `reveal` shows a file in the file manager.
  DiagnosticsDialogs(QWidget* parent, std::function<void(const std::filesystem::path&)> reveal);
  std::optional<std::filesystem::path> runSavePanel(const SavePanel& panel) override;
  void revealFile(const std::filesystem::path& file) override;
  void showWarning(const std::string& message, const std::string& informative) override;

  // The user's desktop folder, or home when there is none.
  static std::filesystem::path desktopDirectory();

private:
  QWidget* const parent_;
  const std::function<void(const std::filesystem::path&)> reveal_;
};

} // namespace lanternfly::app
