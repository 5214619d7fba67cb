// The root helper refuses anything but its two fixed actions. Only refusals
// run here: its actions load kernel modules and are checked by hand.

#include <gtest/gtest.h>

#include "Lanternfly/Installer/CommandRunner.h"

namespace lanternfly {
namespace {

TEST(CameraSetupHelper, RefusesUnknownActionsAndExtraArguments) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"install"},
      {"LOAD"},
      {"load", "extra"},
      {"unload", "--force"},
      {"--help"},
      {""},
      {"load;reboot"},
  };
  for (const auto& args : refused) {
    std::vector<std::string> argv{LF_CAMERA_SETUP_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult result = runCommand(argv, std::chrono::seconds(10));
    EXPECT_EQ(result.exitCode, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_NE(result.output.find("usage: lanternfly-camera-setup load|unload"), std::string::npos);
  }
}

} // namespace
} // namespace lanternfly
