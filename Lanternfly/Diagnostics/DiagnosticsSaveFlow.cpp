#include "Lanternfly/Diagnostics/DiagnosticsSaveFlow.h"

#include "Lanternfly/Version.h"
#include "platform/Log.h"
#include "platform/files/AtomicFile.h"

namespace lanternfly::Diagnostics {

std::string savedButNotShownText(const std::filesystem::path& path, const std::string& reason) {
  return "Lanternfly saved the diagnostics bundle to:\n\n" + path.string() +
         "\n\nNo file manager could show it (" + reason + ").";
}

std::string saveFailureText(const std::filesystem::path& path, const std::string& error) {
  return "Lanternfly tried to save the diagnostics bundle to:\n\n" + path.string() + "\n\nbut couldn't: " + error +
         ".\n\nYou can paste the body into an email manually if the file\nroute isn't working \u2014 open "
         "lanternfly.log under ~/.local/state/Lanternfly and look for\nrecent Lanternfly entries, or write to " +
         std::string(version::supportEmail) + ".";
}

std::optional<std::filesystem::path> saveDiagnosticsReport(const std::string& report, TimePoint now,
                                                           const std::filesystem::path& directory, DiagnosticsUi& ui) {
  auto chosen = ui.runSavePanel({"Save Lanternfly Diagnostics", "Save the diagnostics bundle to share with support.",
                                 diagnosticsFileName(now), directory});
  if (!chosen) {
    return std::nullopt;
  }
  if (auto error = platform::AtomicFile::write(*chosen, report)) {
    static const auto& log = platform::Log::get(subsystem, "Diagnostics");
    log.error("diagnostics not saved: {}", error.message());
    ui.showWarning("Couldn't save diagnostics.", saveFailureText(*chosen, error.message()));
    return std::nullopt;
  }
  ui.revealFile(*chosen);
  return chosen;
}

} // namespace lanternfly::Diagnostics
