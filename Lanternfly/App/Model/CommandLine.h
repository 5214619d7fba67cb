#pragma once
// The options the application answers itself, as Linux programs do: --help
// and --version print to stdout and end the process with status 0 before a
// display is opened or a running instance is asked anything; an option that
// is neither ours nor Qt's ends it with status 2 and the usage on stderr, so
// a mistyped option is never silently run as if nothing had been given.
// Qt's own options (-platform, -display, -session from the session
// manager...) go on to Qt.
//
// Pure functions; any thread.

#include <string>

namespace lanternfly::app::CommandLine {

struct Answer {
  bool exitNow = false; // the text is printed and the process ends
  std::string text;     // for stdout, or for stderr when `status` is not 0
  int status = 0;       // the process's exit status when `exitNow`
};

// What the arguments ask for; `exitNow` is false to run the application.
Answer parse(int argc, const char* const* argv);

std::string usageLine();
std::string helpText();
std::string versionText();

} // namespace lanternfly::app::CommandLine
