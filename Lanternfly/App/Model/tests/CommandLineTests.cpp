// The options the application answers before anything else starts.

#include <gtest/gtest.h>

#include "Lanternfly/App/Model/CommandLine.h"
#include "Lanternfly/Version.h"

namespace lanternfly::app {
namespace {

TEST(CommandLine, HelpAndVersionEndTheProcessQtsOptionsRunAndAnythingElseIsRefused) {
  struct Case {
    std::vector<const char*> argv;
    bool exitNow;
    int status;
    std::string startsWith;
  } cases[] = {
      {{"lanternfly"}, false, 0, ""},
      {{"lanternfly", "--help"}, true, 0, "Usage: lanternfly"},
      {{"lanternfly", "-h"}, true, 0, "Usage: lanternfly"},
      {{"lanternfly", "--version"}, true, 0, "lanternfly " + std::string(version::shortVersion)},
      {{"lanternfly", "-platform", "xcb", "--version"}, true, 0, "lanternfly "},
      // Qt's own options and the session manager's go on to Qt, with one
      // dash or two, their value inline or next; a value is never read as
      // an option of its own.
      {{"lanternfly", "-session", "abc"}, false, 0, ""},
      {{"lanternfly", "--platform", "offscreen", "-style=Fusion", "-reverse"}, false, 0, ""},
      {{"lanternfly", "-display", "--help"}, false, 0, ""},
      {{"lanternfly", "--", "--help"}, false, 0, ""},
      // Anything else ends the process before a window opens.
      {{"lanternfly", "--bogus"}, true, 2, "lanternfly: unknown option '--bogus'\nUsage: lanternfly"},
      {{"lanternfly", "-x", "--help"}, true, 2, "lanternfly: unknown option '-x'\n"},
      {{"lanternfly", "--platform=offscreen", "--helpme"}, true, 2, "lanternfly: unknown option '--helpme'\n"},
      {{"lanternfly", "deck.pdf"}, true, 2, "lanternfly: unexpected argument 'deck.pdf'\n"},
  };
  for (const auto& c : cases) {
    const auto answer = CommandLine::parse(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(answer.exitNow, c.exitNow) << c.argv.back();
    EXPECT_EQ(answer.status, c.status) << c.argv.back();
    EXPECT_TRUE(answer.text.starts_with(c.startsWith)) << answer.text;
    if (answer.exitNow) {
      EXPECT_TRUE(answer.text.ends_with("\n"));
    }
  }
  EXPECT_NE(CommandLine::helpText().find("lanternfly.log"), std::string::npos) << "the help says where the log is";
}

} // namespace
} // namespace lanternfly::app
