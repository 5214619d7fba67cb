#pragma once
// Saving the diagnostics report: the report is built first, then the user
// picks where it goes, the text is written atomically as UTF-8 and the file
// is shown in the file manager; a failed write is explained in a warning.
// The panel, the file manager and the alert are behind DiagnosticsUi so the
// flow is tested without a display.
//
// Main thread only.

#include <filesystem>
#include <optional>
#include <string>

#include "Lanternfly/Diagnostics/DiagnosticsReport.h"

namespace lanternfly::Diagnostics {

class DiagnosticsUi {
public:
  struct SavePanel {
    std::string title;
    std::string message;
    std::string suggestedName;
    std::filesystem::path directory;
  };
  virtual ~DiagnosticsUi() = default;
  // Runs the save panel modally; the chosen file, or nothing when cancelled.
  virtual std::optional<std::filesystem::path> runSavePanel(const SavePanel& panel) = 0;
  // Shows the file selected in the file manager; where none can, tells the
  // user where the file is (savedButNotShownText).
  virtual void revealFile(const std::filesystem::path& file) = 0;
  // A modal warning with one "OK" button.
  virtual void showWarning(const std::string& message, const std::string& informative) = 0;
};

// Said when the report was written to `path` but no file manager showed it
// (`reason`), so the user still learns where it went.
std::string savedButNotShownText(const std::filesystem::path& path, const std::string& reason);

// The warning's informative text for a write to `path` that failed with `error`.
std::string saveFailureText(const std::filesystem::path& path, const std::string& error);

// Asks where to save `report` (starting in `directory`), writes it and
// reveals it; returns the file written, or nothing.
std::optional<std::filesystem::path> saveDiagnosticsReport(const std::string& report, TimePoint now,
                                                           const std::filesystem::path& directory, DiagnosticsUi& ui);

} // namespace lanternfly::Diagnostics
