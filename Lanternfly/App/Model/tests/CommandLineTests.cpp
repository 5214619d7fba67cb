// The options the application answers before anything else starts.

#include <gtest/gtest.h>

#include "Lanternfly/App/Model/CommandLine.h"
#include "Lanternfly/Version.h"

namespace lanternfly::app {
namespace {

TEST(CommandLine, HelpAndVersionEndTheProcessAndEverythingElseRuns) {
  struct Case {
    std::vector<const char*> argv;
    bool exitNow;
    std::string startsWith;
  } cases[] = {
      {{"lanternfly"}, false, ""},
      {{"lanternfly", "--help"}, true, "Usage: lanternfly"},
      {{"lanternfly", "-h"}, true, "Usage: lanternfly"},
      {{"lanternfly", "--version"}, true, "lanternfly " + std::string(version::shortVersion)},
      {{"lanternfly", "-platform", "xcb", "--version"}, true, "lanternfly "},
      // Qt's own options and the session manager's go on to Qt.
      {{"lanternfly", "-session", "abc"}, false, ""},
      {{"lanternfly", "--", "--help"}, false, ""},
  };
  for (const auto& c : cases) {
    const auto answer = CommandLine::parse(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(answer.exitNow, c.exitNow) << c.argv.back();
    EXPECT_TRUE(answer.text.starts_with(c.startsWith)) << answer.text;
    if (answer.exitNow) {
      EXPECT_TRUE(answer.text.ends_with("\n"));
    }
  }
  EXPECT_NE(CommandLine::helpText().find("lanternfly.log"), std::string::npos) << "the help says where the log is";
}

} // namespace
} // namespace lanternfly::app
