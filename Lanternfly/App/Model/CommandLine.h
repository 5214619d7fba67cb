#pragma once
// The options the application answers itself, as Linux programs do: --help
// and --version print to stdout and end the process with status 0 before a
// display is opened or a running instance is asked anything. Every other
// argument is left to Qt (-platform, -display, -session from the session
// manager...).
//
// Pure functions; any thread.

#include <string>

namespace lanternfly::app::CommandLine {

struct Answer {
  bool exitNow = false; // the text is printed and the process ends
  std::string text;     // for stdout
};

// What the arguments ask for; `exitNow` is false to run the application.
Answer parse(int argc, const char* const* argv);

std::string helpText();
std::string versionText();

} // namespace lanternfly::app::CommandLine
