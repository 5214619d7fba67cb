#pragma once
// The shell's modal alerts as values, and the seam that shows them: the
// application shows a QMessageBox, tests answer from a script. The first
// button listed is the default (Return) button, so confirmations list
// "Cancel" first and the acting button second.
//
// Main thread only.

#include <string>
#include <vector>

namespace lanternfly::app {

struct ShellAlert {
  enum class Style { informational, warning };
  std::string message;
  std::string informative;
  Style style = Style::warning;
  std::vector<std::string> buttons; // empty: one "OK"
  friend bool operator==(const ShellAlert&, const ShellAlert&) = default;
};

class ShellAlertPresenter {
public:
  virtual ~ShellAlertPresenter() = default;
  // Shows `alert` modally; the index of the button chosen (0 is the first),
  // or -1 when it was closed another way.
  virtual int runModal(const ShellAlert& alert) = 0;
};

} // namespace lanternfly::app
