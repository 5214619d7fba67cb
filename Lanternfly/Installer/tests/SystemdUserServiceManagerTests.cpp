// The systemd user manager driven through a stand-in `systemctl` on PATH that
// records its arguments and answers `show` from a file.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Lanternfly/Installer/ExtensionFailureTexts.h"
#include "Lanternfly/Installer/SpawnServiceManager.h"
#include "Lanternfly/Installer/SystemdUserServiceManager.h"
#include "Lanternfly/Installer/tests/TempEnvironment.h"

namespace lanternfly {
namespace {

class SystemdFixture : public ::testing::Test {
protected:
  SystemdFixture() {
    // The Version pattern has to stand before the show pattern, because a version query also
    // contains "show" and the first match wins. Without an "exit" file the script ends with 0.
    env.script("systemctl", "echo \"$@\" >> \"" + (env.root() / "calls").string() + "\"\n"
                            "case \"$*\" in\n"
                            "  *--property=Version*) echo Version=252 ;;\n"
                            "  *show*) cat \"" + (env.root() / "show").string() + "\" ;;\n"
                            "esac\n"
                            "exit $(cat \"" + (env.root() / "exit").string() + "\" 2>/dev/null || echo 0)\n");
    env.set("PATH", env.bin().string() + ":/usr/bin:/bin");
  }
  // One entry per run, with the arguments joined by spaces. If the script never ran there is no
  // file, and the result is empty.
  std::vector<std::string> calls() const {
    std::ifstream in(env.root() / "calls");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      out.push_back(line);
    }
    return out;
  }
  void answerShow(const std::string& text) { std::ofstream(env.root() / "show") << text; }
  void exitWith(int code) { std::ofstream(env.root() / "exit") << code; }

  test::TempEnvironment env;
};

TEST_F(SystemdFixture, InstallsEnablesRestartsAndRemovesTheUnit) {
  EXPECT_TRUE(SystemdUserServiceManager::available());
  // The space in "lib exec" makes the quotes around the ExecStart path necessary: unquoted,
  // systemd would split it into a program and an argument.
  const auto daemon = env.root() / "lib exec" / "lanternfly-camd";
  SystemdUserServiceManager manager({daemon, env.runtime(), env.config()});

  answerShow("LoadState=not-found\nUnitFileState=\nActiveState=inactive\n");
  auto state = manager.state();
  EXPECT_FALSE(state.installed || state.enabled || state.running);

  manager.installAndStart();
  std::ifstream unit(manager.unitFile());
  std::stringstream text;
  text << unit.rdbuf();
  EXPECT_NE(text.str().find("ExecStart=\"" + daemon.string() + "\"\n"), std::string::npos);
  EXPECT_NE(text.str().find("WantedBy=default.target"), std::string::npos);
  // A crashed or killed daemon is started again by the service manager.
  EXPECT_NE(text.str().find("Restart=on-failure\n"), std::string::npos);

  answerShow("LoadState=loaded\nUnitFileState=enabled\nActiveState=active\n");
  state = manager.state();
  EXPECT_TRUE(state.installed && state.enabled && state.running);

  manager.restart();
  manager.remove();
  EXPECT_FALSE(std::filesystem::exists(manager.unitFile()));
  // The whole log is compared, so an extra, absent or reordered call fails the test. The two
  // identical show lines come from the two state() calls. Each daemon-reload makes systemd read
  // the unit directory again, once before the new unit is enabled and once after the unit is
  // disabled.
  const std::vector<std::string> expected = {
      "--user show --property=Version",
      "--user show lanternfly-camd.service --property=LoadState --property=UnitFileState --property=ActiveState",
      "--user daemon-reload",
      "--user enable --now lanternfly-camd.service",
      "--user show lanternfly-camd.service --property=LoadState --property=UnitFileState --property=ActiveState",
      "--user restart lanternfly-camd.service",
      "--user disable --now lanternfly-camd.service",
      "--user daemon-reload",
  };
  EXPECT_EQ(calls(), expected);
}

TEST_F(SystemdFixture, UnitEscapesWhatSystemdWouldExpand) {
  const std::string text = SystemdUserServiceManager::unitText("/opt/a \"b\"/100%/$HOME/lanternfly-camd");
  // A quote inside the quoted path becomes \", while % and $ are doubled, since systemd would
  // otherwise read them as a specifier and a variable: 100% turns into 100%% and $HOME into
  // $$HOME.
  EXPECT_NE(text.find("ExecStart=\"/opt/a \\\"b\\\"/100%%/$$HOME/lanternfly-camd\"\n"), std::string::npos);
}

// A control character in the daemon's path would add lines to the unit or
// the autostart entry: refused with an error, nothing written or run.
TEST_F(SystemdFixture, APathWithAControlCharacterIsRefusedBeforeAnythingIsWritten) {
  // Covers newline, carriage return, tab, 0x01 and 0x7F. The 0x01 literal is split in two because
  // the "ca" of "camd" are hex digits and would be read as part of the escape.
  const std::string tails[] = {"x\nExecStart=/bin/touch /tmp/injected", "x\rExecStart=/bin/true", "x\tcamd",
                               "x\x01" "camd", "x\x7F"};
  for (const std::string& tail : tails) {
    const DaemonPaths paths{env.root() / ("opt" + tail) / "lanternfly-camd", env.runtime(), env.config()};
    SystemdUserServiceManager systemd(paths);
    EXPECT_THROW(systemd.installAndStart(), ServiceManagerError);
    EXPECT_FALSE(std::filesystem::exists(systemd.unitFile()));
    SpawnServiceManager spawn(paths);
    EXPECT_THROW(spawn.installAndStart(), ServiceManagerError);
    EXPECT_FALSE(std::filesystem::exists(spawn.autostartEntry()));
  }
  // The refusal comes before the first systemctl call, so not even a daemon-reload is logged.
  EXPECT_TRUE(calls().empty());
}

TEST_F(SystemdFixture, ManagerThatDoesNotAnswerIsAnError) {
  // The script still prints Version=252 but exits with 1, so available() cannot go by the output
  // alone.
  exitWith(1);
  EXPECT_FALSE(SystemdUserServiceManager::available());
  SystemdUserServiceManager manager({env.bin() / "lanternfly-camd", env.runtime(), env.config()});
  // Caught by hand because the message is checked too, not just the type.
  try {
    manager.state();
    FAIL() << "no error";
  } catch (const ServiceManagerError& e) {
    EXPECT_EQ(std::string(e.what()), ExtensionFailureTexts::serviceManagerSilent);
  }
}

} // namespace
} // namespace lanternfly
