/*
 * Runs small shell scripts from temporary directories through ProcessRunner and checks what comes
 * back: exit status, output, start errors, and the arguments and descriptors a detached program
 * sees. A detached program hands back no result, so those tests poll for a file the script
 * creates.
 */
#include "platform/process/ProcessRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

using namespace lanternfly::platform;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lf-process-XXXXXX").string();
    // mkdtemp() replaces the X's in place, so it needs the writable buffer of a named string.
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

fs::path writeScript(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::path p = dir / name;
  // The temporary stream closes at the end of this statement, so the whole script is written out
  // before anyone runs it.
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

} // namespace

TEST(ProcessRunner, RunsTheProgramFoundOnTheGivenPathWithItsArgumentsUntouched) {
  TempDir dir;
  writeScript(dir.path, "tool", "for a in \"$@\"; do echo \"[$a]\"; done; echo oops >&2; exit 3\n");
  // The first directory does not exist, so the search has to go on to the second. A shell would
  // split, substitute or run these arguments; each must come back as one bracketed line.
  ProcessResult r = ProcessRunner::run({"tool", "a b", "$(x)", "; rm -rf /"}, "/nonexistent:" + dir.path.string());
  EXPECT_FALSE(r.startError);
  EXPECT_EQ(r.exitStatus, 3);
  // The last line went to stderr: output holds both streams.
  EXPECT_EQ(r.output, "[a b]\n[$(x)]\n[; rm -rf /]\noops\n");
  EXPECT_FALSE(r.succeeded());
}

TEST(ProcessRunner, ReportsAProgramThatCannotBeFoundOrStarted) {
  TempDir dir;
  ProcessResult missing = ProcessRunner::run({"no-such-tool"}, dir.path.string());
  ASSERT_TRUE(missing.startError);
  EXPECT_NE(missing.startError->find("no-such-tool"), std::string::npos);

  std::ofstream(dir.path / "plain") << "not executable";
  EXPECT_FALSE(ProcessRunner::locate("plain", dir.path.string()));
  // A directory usually has its execute bits set, so that bit alone must not make it a program.
  fs::create_directory(dir.path / "dir");
  EXPECT_FALSE(ProcessRunner::locate("dir", dir.path.string()));
  EXPECT_TRUE(ProcessRunner::run({}).startError);
}

TEST(ProcessRunner, StartsADetachedProgramAndReportsAMissingOne) {
  TempDir dir;
  fs::path marker = dir.path / "started";
  fs::path script = writeScript(dir.path, "launch", "echo \"$1\" > \"$2\"\n");
  EXPECT_FALSE(ProcessRunner::startDetached(script, {"hello", marker.string()}));
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fs::exists(marker));

  auto error = ProcessRunner::startDetached(dir.path / "gone");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("gone"), std::string::npos);
}

TEST(ProcessRunner, DetachedProgramGetsItsArgumentsAndOnlyTheStandardDescriptors) {
  TempDir dir;
  fs::path report = dir.path / "report";
  // A descriptor this process would leak without the close: no close-on-exec.
  int leaked = ::open("/dev/null", O_RDONLY);
  // A number below 3 would be a standard descriptor, which the report expects to be open.
  ASSERT_GE(leaked, 3);
  fs::path script = writeScript(dir.path, "child",
                                "for a in \"$@\"; do echo \"arg:$a\"; done > \"$1.tmp\"\n"
                                "for fd in 0 1 2 " + std::to_string(leaked) + "; do\n"
                                "  if [ -e /proc/$$/fd/$fd ]; then echo \"open:$fd\"; else echo \"closed:$fd\"; fi\n"
                                "done >> \"$1.tmp\"\nmv \"$1.tmp\" \"$1\"\n");
  EXPECT_FALSE(ProcessRunner::startDetached(script, {report.string(), "two words", "--flag"}));
  ::close(leaked);
  // The script renames the finished report into place, so once the name exists its text is
  // complete. The wait ends after about ten seconds (1000 times 10 ms).
  for (int i = 0; i < 1000 && !fs::exists(report); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(report);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "arg:" + report.string() + "\narg:two words\narg:--flag\nopen:0\nopen:1\nopen:2\nclosed:" +
                      std::to_string(leaked) + "\n");
}
