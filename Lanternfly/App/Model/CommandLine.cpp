#include "Lanternfly/App/Model/CommandLine.h"

#include <string_view>

#include "Lanternfly/Version.h"

namespace lanternfly::app::CommandLine {

std::string helpText() {
  return "Usage: lanternfly [--help | --version]\n"
         "Lanternfly: your camera with a slide laid over it, ink and a caption, published as a camera\n"
         "that video-call applications list.\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "\n"
         "Files:\n"
         "  ~/.local/state/Lanternfly/lanternfly.log   the log ($XDG_STATE_HOME/Lanternfly when set)\n"
         "  ~/.config/Lanternfly/settings.json         the settings ($XDG_CONFIG_HOME/Lanternfly when set)\n"
         "\n"
         "Environment:\n"
         "  LANTERNFLY_CAMERA=synthetic   use a built-in test picture instead of a camera\n"
         "  LANTERNFLY_LOG_LEVEL=LEVEL    debug, info, warning or error; also what the terminal shows\n"
         "                                (by default only warnings and errors)\n";
}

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
    if (argument == "--") {
      break;
    }
    if (argument == "--help" || argument == "-h") {
      return {true, helpText()};
    }
    if (argument == "--version") {
      return {true, versionText()};
    }
  }
  return {};
}

} // namespace lanternfly::app::CommandLine
