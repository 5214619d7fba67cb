/*
 * Checks where a running executable is judged to live, what is copied when it moves into the user
 * prefix, and how control then passes to the copy. Except for the table of plain paths, the tests
 * build real trees in a temporary folder, so copying and link resolving are real while process
 * start and exit are only recorded. A move starts with relocate(), copies on a worker and reports
 * back through the manual executor. The termination that follows is delayed, so a test has to
 * advance the clock to see it.
 */
#include "Lanternfly/Onboarding/InstallLocationProbe.h"

#include <gtest/gtest.h>

#include "Lanternfly/Onboarding/InstallTreeCopier.h"
#include "Lanternfly/Onboarding/RelocationViewModel.h"
#include "Lanternfly/Onboarding/tests/OnboardingTestSupport.h"

using namespace lanternfly;
using namespace lanternfly::testing;

namespace {

using LocationKind = InstallLocation::Kind;

// The prefixes are appended to base as relative paths, because an absolute right-hand operand of /
// would replace base. With base "/" the user prefix is /home/u/.local; with a temporary folder T
// it is T/home/u/.local, so one layout serves plain path checks and real files.
InstallRoots rootsFor(const fs::path& executable, const fs::path& base = "/") {
  InstallRoots r;
  r.executable = executable;
  r.systemPrefixes = {base / "usr", base / "usr/local", base / "opt/lanternfly"};
  r.userPrefix = base / "home/u/.local";
  r.volumeRoots = {base / "media/u", base / "run/media/u", base / "mnt"};
  return r;
}

struct FakeHandoff final : InstallHandoff {
  std::vector<fs::path> launched;
  // No value means the launch worked. A text set here is returned from each launch, which is still
  // recorded in launched first.
  std::optional<std::string> launchError;
  int terminated = 0;
  std::vector<std::string> shown;
  std::optional<std::string> launch(const fs::path& executable) override {
    launched.push_back(executable);
    return launchError;
  }
  void terminate() override { ++terminated; }
  void revealItem(const fs::path& item) override { shown.push_back("reveal " + item.string()); }
  void openFolder(const fs::path& folder) override { shown.push_back("open " + folder.string()); }
};

// A source tree on a "volume" and a user prefix with an older install.
struct RelocationFixture {
  TempDir dir;
  fs::path source = dir.path / "media/u/Stick/Lanternfly";
  fs::path prefix = dir.path / "home/u/.local";
  platform::ManualExecutor main;
  FakeHandoff handoff;
  // Declared last so that it is destroyed first: its destructor waits for a running copy, which
  // still needs the tree in dir, and the executor and handoff it was given are still alive then.
  std::unique_ptr<InstallLocationProbe> probe;

  RelocationFixture() {
    writeFile(source / "bin/lanternfly", "new app");
    writeFile(source / "bin/lanternfly-camd", "new daemon");
    writeFile(source / "lib/libLanternflyShared.so", "new lib");
    writeFile(source / "share/lanternfly/welcome.pdf", "new deck");
    writeFile(source / "share/doc/README", "not ours");
    writeFile(prefix / "bin/lanternfly", "old app");
    writeFile(prefix / "bin/other-tool", "someone else's");
    probe = std::make_unique<InstallLocationProbe>(rootsFor(source / "bin/lanternfly", dir.path), main, handoff);
  }
  // The worker must have ended before the executor is drained, or runAll() could find nothing and
  // the status would stay at moving. Draining does not advance the clock, so the delayed
  // termination is still pending afterwards.
  void finishCopy() {
    probe->waitForWorker();
    main.runAll();
  }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    // The walk covers the whole temporary folder, not just the prefix, so a leftover beside the
    // source is found too.
    for (auto& e : fs::recursive_directory_iterator(dir.path)) {
      if (InstallTreeCopier::isTemporaryName(e.path().filename().string())) found.push_back(e.path().string());
    }
    return found;
  }
};

} // namespace

// A shared string prefix is not enough: /opt/lanternflyOld starts with the text /opt/lanternfly
// but is a different component, so it counts as elsewhere. On a volume the result names the first
// folder below the volume root, so a deeper tree still gives /media/u/Stick. Elsewhere names the
// folder above bin. Dots are folded before matching, which turns /mnt/usb/../../usr/bin/lanternfly
// into /usr/bin/lanternfly.
TEST(InstallLocation, ClassifiesByWholePathComponents) {
  struct Case {
    const char* executable;
    InstallLocation expected;
  };
  const Case cases[] = {
      {"/usr/bin/lanternfly", InstallLocation::applications()},
      {"/usr/local/bin/lanternfly", InstallLocation::applications()},
      {"/opt/lanternfly/bin/lanternfly", InstallLocation::applications()},
      {"/opt/lanternflyOld/bin/lanternfly", InstallLocation::elsewhere("/opt/lanternflyOld")},
      {"/home/u/.local/bin/lanternfly", InstallLocation::userApplications()},
      {"/media/u/Stick/Lanternfly/bin/lanternfly", InstallLocation::diskImage("/media/u/Stick")},
      {"/media/u/Stick/deep/er/Lanternfly/bin/lanternfly", InstallLocation::diskImage("/media/u/Stick")},
      {"/run/media/u/Card/bin/lanternfly", InstallLocation::diskImage("/run/media/u/Card")},
      {"/mnt/usb/Lanternfly/bin/lanternfly", InstallLocation::diskImage("/mnt/usb")},
      {"/mnt/usb/../../usr/bin/lanternfly", InstallLocation::applications()},
      {"/mediax/u/Stick/Lanternfly/bin/lanternfly", InstallLocation::elsewhere("/mediax/u/Stick/Lanternfly")},
      {"/media/other/Stick/Lanternfly/bin/lanternfly", InstallLocation::elsewhere("/media/other/Stick/Lanternfly")},
      {"/home/u/Downloads/Lanternfly/bin/lanternfly", InstallLocation::elsewhere("/home/u/Downloads/Lanternfly")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyInstallLocation(rootsFor(c.executable)), c.expected) << c.executable;
  }
}

// The executable is reached through Desktop/bin but resolves into .local/bin, and the resolved
// place decides. Matching the unresolved path would give elsewhere.
TEST(InstallLocation, FollowsSymbolicLinksOfTheExecutable) {
  TempDir dir;
  writeFile(dir.path / "home/u/.local/bin/lanternfly", "app");
  fs::create_directories(dir.path / "home/u/Desktop/bin");
  fs::create_symlink(dir.path / "home/u/.local/bin/lanternfly", dir.path / "home/u/Desktop/bin/lanternfly");
  EXPECT_EQ(classifyInstallLocation(rootsFor(dir.path / "home/u/Desktop/bin/lanternfly", dir.path)),
            InstallLocation::userApplications());

  InstallRoots noHome = rootsFor(dir.path / "home/u/.local/bin/lanternfly", dir.path);
  // An empty path has no components and so could pass as a prefix of any path; without a user
  // prefix the same executable must fall through to elsewhere.
  noHome.userPrefix.clear();
  EXPECT_EQ(classifyInstallLocation(noHome).kind, LocationKind::elsewhere);
}

TEST(InstallLocation, RelocationCopiesOnlyOurFilesAndHandsOver) {
  RelocationFixture f;
  EXPECT_EQ(f.probe->location(), InstallLocation::diskImage(f.dir.path / "media/u/Stick"));
  f.probe->relocate();
  EXPECT_EQ(f.probe->relocation(), RelocationStatus::moving());
  f.probe->relocate(); // ignored while moving
  f.finishCopy();

  EXPECT_EQ(f.probe->relocation(), RelocationStatus::relaunching());
  ASSERT_EQ(f.handoff.launched, std::vector<fs::path>{f.prefix / "bin/lanternfly"});
  EXPECT_EQ(readFile(f.prefix / "bin/lanternfly"), "new app");
  EXPECT_EQ(readFile(f.prefix / "bin/lanternfly-camd"), "new daemon");
  EXPECT_EQ(readFile(f.prefix / "lib/libLanternflyShared.so"), "new lib");
  EXPECT_EQ(readFile(f.prefix / "share/lanternfly/welcome.pdf"), "new deck");
  EXPECT_FALSE(fs::exists(f.prefix / "share/doc/README"));
  EXPECT_EQ(readFile(f.prefix / "bin/other-tool"), "someone else's");
  EXPECT_TRUE(f.temporaries().empty());

  f.probe->relocate(); // ignored while relaunching
  // The delay is checked on both sides: one millisecond short of kTerminateDelay nothing has
  // ended, and the next millisecond brings exactly one termination.
  f.main.advance(InstallLocationProbe::kTerminateDelay - std::chrono::milliseconds(1));
  EXPECT_EQ(f.handoff.terminated, 0);
  f.main.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(f.handoff.terminated, 1);
  EXPECT_EQ(f.handoff.launched.size(), 1u);
}

// A plain file named share/lanternfly blocks the folder that welcome.pdf needs. The old executable
// must keep its content and lanternfly-camd must be absent, so files that could have been copied
// may not show up under their final names when another one fails.
TEST(InstallLocation, AFailureMidwayLeavesTheOldInstallAndNoTemporariesAndCanBeRetried) {
  LogWatch log("InstallLocation");
  RelocationFixture f;
  // A file where a folder must go: fails for root too.
  writeFile(f.prefix / "share/lanternfly", "in the way");
  f.probe->relocate();
  f.finishCopy();

  RelocationStatus status = f.probe->relocation();
  ASSERT_EQ(status.kind, RelocationStatus::Kind::failed);
  EXPECT_NE(status.message.find("share/lanternfly/welcome.pdf"), std::string::npos) << status.message;
  EXPECT_EQ(readFile(f.prefix / "bin/lanternfly"), "old app");
  EXPECT_FALSE(fs::exists(f.prefix / "bin/lanternfly-camd"));
  // The streamed text is evaluated only when the expectation fails, and then the list has an
  // element, so front() is not called on an empty vector.
  EXPECT_TRUE(f.temporaries().empty()) << f.temporaries().front();
  EXPECT_TRUE(f.handoff.launched.empty());
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  // rfind with start position 0 can match only at index 0, which makes this a starts-with test.
  EXPECT_EQ(lines.back().rfind("Relocation failed: ", 0), 0u);

  fs::remove(f.prefix / "share/lanternfly");
  f.probe->relocate();
  EXPECT_EQ(f.probe->relocation(), RelocationStatus::moving()) << "the failure text is gone";
  f.finishCopy();
  EXPECT_EQ(f.probe->relocation(), RelocationStatus::relaunching());
  EXPECT_EQ(readFile(f.prefix / "bin/lanternfly"), "new app");
}

TEST(InstallLocation, AFailedLaunchStaysOpenAndSaysWhy) {
  RelocationFixture f;
  f.handoff.launchError = "lanternfly: No such file or directory";
  f.probe->relocate();
  f.finishCopy();
  EXPECT_EQ(f.probe->relocation(),
            RelocationStatus::failed("Couldn't open the moved copy: lanternfly: No such file or directory"));
  // A failed launch must not be followed by terminate(), which would leave the user with no
  // running copy; moving the clock gives a pending timer the chance to show.
  f.main.advanceSeconds(5);
  EXPECT_EQ(f.handoff.terminated, 0);
}

TEST(InstallLocation, AProbeGoneBeforeTheCopyReturnsDoesNothing) {
  RelocationFixture f;
  f.probe->relocate();
  f.probe.reset(); // runs the copy to its end first
  // Any result the copy posted is delivered here, after its probe is gone; it must not launch the
  // new copy, although the files are in place.
  f.main.runAll();
  EXPECT_TRUE(f.handoff.launched.empty());
  EXPECT_EQ(readFile(f.prefix / "bin/lanternfly"), "new app");
}

TEST(InstallLocation, RevealShowsTheRunningTreeAndTheDestination) {
  RelocationFixture f;
  f.probe->revealInFinder();
  EXPECT_EQ(f.handoff.shown, (std::vector<std::string>{"reveal " + f.source.string(), "open " + f.prefix.string()}));
  EXPECT_EQ(f.probe->relocation(), RelocationStatus::idle());
}

TEST(InstallTreeCopier, AHomeFolderPrefixYieldsOnlyOurFiles) {
  TempDir dir;
  writeFile(dir.path / "bin/lanternfly", "app");
  writeFile(dir.path / "bin/ls", "x");
  writeFile(dir.path / "Documents/lanternfly-notes.txt", "x");
  writeFile(dir.path / "share/icons/hicolor/48x48/apps/lanternfly.png", "icon");
  fs::create_symlink("lanternfly", dir.path / "bin/lanternfly-link");
  EXPECT_EQ(InstallTreeCopier::filesOf(dir.path),
            (std::vector<fs::path>{"bin/lanternfly", "bin/lanternfly-link", "share/icons/hicolor/48x48/apps/lanternfly.png"}));
  // copy() returns no value on success. This source yields an empty set, and that is reported as
  // an error, not as a successful copy of nothing.
  EXPECT_TRUE(InstallTreeCopier::copy(dir.path / "Documents", dir.path / "out").has_value()) << "nothing to copy";
}

// The desktop entry and the icons travel with the install, and the copied
// entry starts the copied executable.
TEST(InstallTreeCopier, TheDesktopEntryAndIconsFollowTheCopy) {
  TempDir dir;
  const fs::path source = dir.path / "build/install";
  const fs::path destination = dir.path / "home/u/.local";
  writeFile(source / "bin/lanternfly", "app");
  // Exec and TryExec hold the absolute source path and must name the destination's executable
  // after the copy; Icon is a name, not a path, and must stay as it is.
  writeFile(source / "share/applications/studio.quillmere.Lanternfly.desktop",
            "[Desktop Entry]\nExec=" + (source / "bin/lanternfly").string() + "\nTryExec=" +
                (source / "bin/lanternfly").string() + "\nIcon=studio.quillmere.Lanternfly\n");
  writeFile(source / "share/icons/hicolor/scalable/apps/studio.quillmere.Lanternfly.svg", "<svg/>");
  ASSERT_EQ(InstallTreeCopier::copy(source, destination), std::nullopt);
  EXPECT_EQ(readFile(destination / "share/applications/studio.quillmere.Lanternfly.desktop"),
            "[Desktop Entry]\nExec=" + (destination / "bin/lanternfly").string() + "\nTryExec=" +
                (destination / "bin/lanternfly").string() + "\nIcon=studio.quillmere.Lanternfly\n");
  EXPECT_EQ(readFile(destination / "share/icons/hicolor/scalable/apps/studio.quillmere.Lanternfly.svg"), "<svg/>");
}

// A build folder holds no install set: the move says plainly what to do
// instead and copies nothing; the view's button is off and its text says so.
TEST(InstallLocationProbe, FromABuildFolderItSaysToInstallFirst) {
  TempDir dir;
  const fs::path build = dir.path / "src/lanternfly/build/release";
  writeFile(build / "CMakeCache.txt", "# cache");
  writeFile(build / "Lanternfly/App/lanternfly", "app");
  writeFile(build / "share/lanternfly/welcome.pdf", "deck");
  platform::ManualExecutor main;
  FakeHandoff handoff;
  InstallLocationProbe probe(rootsFor(build / "Lanternfly/App/lanternfly", dir.path), main, handoff);
  // The executable sits two folders below the one with CMakeCache.txt, and it is that upper folder
  // which is reported, not the one holding the executable.
  ASSERT_EQ(probe.buildTree(), fs::weakly_canonical(build));
  RelocationViewModel model(probe);
  EXPECT_FALSE(model.moveEnabled());
  EXPECT_NE(model.subtitle().find("cmake --install"), std::string::npos) << model.subtitle();

  probe.relocate();
  probe.waitForWorker();
  main.runAll();
  ASSERT_EQ(probe.relocation().kind, RelocationStatus::Kind::failed);
  EXPECT_NE(probe.relocation().message.find("make run"), std::string::npos) << probe.relocation().message;
  EXPECT_FALSE(fs::exists(dir.path / "home/u/.local")) << "nothing is copied";
  EXPECT_TRUE(handoff.launched.empty());

  // An installed copy is no build folder.
  EXPECT_EQ(InstallLocationProbe::buildTreeOf(dir.path / "home/u/.local/bin/lanternfly"), std::nullopt);
}
