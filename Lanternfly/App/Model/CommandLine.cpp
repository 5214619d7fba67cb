/*
 * Decides from the command line alone whether the application should answer and exit or go on to
 * start. The parser walks the arguments in order, and the first one that asks for help, asks for
 * the version or cannot be accepted settles the result. Qt's options are recognised by name and
 * stepped over, with their values left unchecked. An answer that ends the process carries its text
 * and exit status together, while a default answer lets the application run.
 */
#include "Lanternfly/App/Model/CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "Lanternfly/Version.h"

namespace lanternfly::app::CommandLine {

namespace {

// Qt's command-line options that the application passes on. Qt takes them
// with one dash or two, and those that carry a value as "-name value" or
// "-name=value".
constexpr std::array<std::string_view, 18> qtOptionsWithValue = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
    "qwindowtitle", "title",          "qwindowicon",   "icon",   "session",         "display",
    "name",     "style",              "stylesheet",    "visual", "dialogs",         "fontengine"};
// These take no value, so the argument after one of them is parsed on its own.
constexpr std::array<std::string_view, 7> qtFlags = {"reverse", "widgetcount", "nograb",       "dograb",
                                                     "sync",    "testability", "qmljsdebugger"};

bool listed(const auto& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Builds an answer that ends the process with status 2, which sends the text to stderr.
Answer refused(std::string_view what, std::string_view argument) {
  return {true,
          "lanternfly: " + std::string(what) + " '" + std::string(argument) + "'\n" + usageLine() +
              "Try 'lanternfly --help' for more information.\n",
          2};
}

} // namespace

std::string usageLine() { return "Usage: lanternfly [--help | --version]\n"; }

std::string helpText() {
  return usageLine() +
         "Lanternfly: your camera with a slide laid over it, ink and a caption, published as a camera\n"
         "that video-call applications list.\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "\n"
         "Files:\n"
         "  ~/.local/state/Lanternfly/lanternfly.log   the log ($XDG_STATE_HOME/Lanternfly when set)\n"
         "  ~/.config/Lanternfly/settings.json         the settings ($XDG_CONFIG_HOME/Lanternfly when set)\n"
         "  ~/.local/share/Lanternfly/                 the decks' saved layouts ($XDG_DATA_HOME/Lanternfly when set)\n"
         "\n"
         "Environment:\n"
         "  LANTERNFLY_CAMERA=synthetic   use a built-in test picture instead of a camera\n"
         "  LANTERNFLY_LOG_LEVEL=LEVEL    debug, info, warning or error; also what the terminal shows\n"
         "                                (by default only warnings and errors)\n"
         "  LANTERNFLY_PLAIN_LOOPS=1      use the plain loops instead of the AVX2 ones, as a processor\n"
         "                                without AVX2 does\n"
         "  XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME\n"
         "                                where the settings, the decks' saved layouts and the log go\n"
         "  XDG_RUNTIME_DIR               where the camera daemon's sockets go; without it there is\n"
         "                                no virtual camera\n"
         "\n"
         "Qt's own options (-platform, -display, -style...) are passed on to Qt.\n";
}

// The build is added only when it says more than the version: version 1.2 with build 345 gives
// "lanternfly 1.2 (build 345)", while an empty build or one equal to the version gives "lanternfly
// 1.2".
std::string versionText() {
  std::string text = "lanternfly " + std::string(version::shortVersion);
  if (!version::build.empty() && version::build != version::shortVersion) {
    text += " (build " + std::string(version::build) + ")";
  }
  return text + "\n";
}

Answer parse(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Nothing after "--" is looked at, so even an unknown option there is not refused.
    if (argument == "--") {
      break;
    }
    if (argument == "--help" || argument == "-h") {
      return {true, helpText()};
    }
    if (argument == "--version") {
      return {true, versionText()};
    }
    // An empty argument and a lone "-" are refused here too, before any dashes are stripped.
    if (!argument.starts_with("-") || argument == "-") {
      return refused("unexpected argument", argument);
    }
    std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
    const bool inlineValue = name.find('=') != std::string_view::npos;
    // Without "=" the search gives npos and the whole name is kept. "--platform=xcb" becomes
    // "platform" with its value inline.
    name = name.substr(0, name.find('='));
    if (listed(qtOptionsWithValue, name)) {
      // For "-platform xcb" this steps onto "xcb" and the loop's own increment passes it, so a
      // value is never judged as an option, not even "--help". If the value is absent, the index
      // passes argc and the loop ends.
      i += inlineValue ? 0 : 1; // its value is Qt's too
    } else if (!listed(qtFlags, name)) {
      return refused("unknown option", argument);
    }
  }
  return {};
}

} // namespace lanternfly::app::CommandLine
