/*
 * Checks which mounted volumes are reported as holding another copy of the program, when a change
 * in that list is announced, and how a volume is ejected. The fixture writes a mount table and
 * matching folders to a temporary directory; the probe reads them when created and again after a
 * mount change or an eject. Ejects run on a worker and finish on the manual executor, so a test
 * waits for the worker before draining. The parser, the udisksctl caller and the real mount
 * watcher are tested on their own.
 */
#include "Lanternfly/Onboarding/MountedSiblingProbe.h"

#include <future>

#include <gtest/gtest.h>

#include "Lanternfly/Onboarding/MountTable.h"
#include "Lanternfly/Onboarding/tests/OnboardingTestSupport.h"

using namespace lanternfly;
using namespace lanternfly::testing;

namespace {

// Follows the mountinfo layout, with the mount point in the fifth field and the device in the
// second field after the dash. The point is written unescaped, so it must contain no space.
std::string mountLine(int id, const fs::path& point, const std::string& source) {
  return std::to_string(id) + " 1 8:1 / " + point.string() + " rw,nosuid shared:1 - vfat " + source + " rw\n";
}

struct ProbeFixture {
  TempDir dir;
  fs::path media = dir.path / "media/u";
  fs::path self = dir.path / "home/u/.local";
  fs::path mountInfo = dir.path / "mountinfo";
  std::string table;
  platform::ManualExecutor main;
  FakeMountWatcher watcher;
  FakeEjector ejector;
  std::unique_ptr<MountedSiblingProbe> probe;
  int notified = 0;
  // Destroyed before probe, so the callback that captures this fixture is dropped while the
  // observable it watches still exists.
  platform::Subscription subscription;

  ProbeFixture() {
    writeFile(self / "bin/lanternfly", "running");
    writeFile(mountInfo, "");
  }
  void addVolume(const std::string& name, const std::string& device, bool withCopy = true) {
    fs::create_directories(media / name);
    if (withCopy) writeFile(media / name / "Lanternfly/bin/lanternfly", "copy");
    mount(media / name, device);
  }
  void mount(const fs::path& point, const std::string& device) {
    // The id is the length of the table so far, which grows with each line and so does not repeat
    // until the table is cleared; the first is 0.
    table += mountLine(static_cast<int>(table.size()), point, device);
    writeFile(mountInfo, table);
  }
  // Volumes added before this call are found by the scan at creation. Observing does not call back
  // at once, so notified counts later changes only.
  void start() {
    probe = std::make_unique<MountedSiblingProbe>(
        MountedSiblingProbe::Places{self, {media, dir.path / "mnt"}, mountInfo}, main, watcher, ejector);
    subscription = probe->siblingsObservable().observe([this](const auto&) { ++notified; });
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& s : probe->siblings()) out.push_back(s.volumeName());
    return out;
  }
  // Needs start() first: until the probe has registered, changed is empty and calling it throws.
  void mountsChanged() {
    watcher.changed();
    main.runAll();
  }
  void finishEjects() {
    probe->waitForWorker();
    main.runAll();
  }
};

} // namespace

// The number of optional fields before the dash varies, one in the first line and none in the
// tmpfs line, so the source must be found from the dash and not by a fixed index. The escape \040
// is octal for a space, and a line that does not fit is skipped without ending the parse.
TEST(MountTable, ParsesMountPointsAndSourcesWithEscapes) {
  std::string text =
      "36 35 98:0 /mnt1 /mnt/parent\\040dir rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "garbage line\n"
      "40 1 8:17 / /media/u/My\\040Stick rw shared:5 - vfat /dev/sdb1 rw\n"
      "41 1 0:50 / /run/user/1000 rw - tmpfs tmpfs rw\n";
  EXPECT_EQ(parseMountInfo(text), (std::vector<MountEntry>{{"/dev/root", "/mnt/parent dir"},
                                                            {"/dev/sdb1", "/media/u/My Stick"},
                                                            {"tmpfs", "/run/user/1000"}}));
}

TEST(MountedSiblingProbe, ListsCopiesAtTheTopLevelOfMountedVolumesOnly) {
  LogWatch log("MountedSiblings");
  ProbeFixture f;
  f.addVolume("Zeta", "/dev/sdc1");
  f.addVolume("Alpha", "/dev/sdb1");
  f.addVolume("Empty", "/dev/sdd1", false);
  writeFile(f.media / "Nested/Sub/Lanternfly/bin/lanternfly", "deep");
  f.mount(f.media / "Nested", "/dev/sde1");
  writeFile(f.media / "Unmounted/Lanternfly/bin/lanternfly", "not a mount point");
  fs::create_directories(f.media / "Self");
  // Self holds a link to the running tree, which must not be listed as its own sibling; this needs
  // links resolved before comparing.
  fs::create_directory_symlink(f.self, f.media / "Self/Lanternfly");
  f.mount(f.media / "Self", "/dev/sdf1");
  writeFile(f.dir.path / "mediax/Other/Lanternfly/bin/lanternfly", "x");
  f.mount(f.dir.path / "mediax/Other", "/dev/sdg1");
  f.start();

  EXPECT_EQ(f.names(), (std::vector<std::string>{"Alpha", "Zeta"})) << "sorted by name";
  InstallRoots roots;
  roots.executable = f.media / "Self/Lanternfly/bin/lanternfly";
  roots.volumeRoots = {f.media};
  EXPECT_EQ(MountedSiblingProbe::Places::of(roots).selfTree, f.self) << "links resolved";
  EXPECT_EQ(f.probe->siblings()[0].device, "/dev/sdb1");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Mounted Lanternfly.app siblings: Alpha, Zeta");
}

TEST(MountedSiblingProbe, LogsAndNotifiesOnChangeOnly) {
  LogWatch log("MountedSiblings");
  ProbeFixture f;
  f.start();
  EXPECT_TRUE(f.probe->siblings().empty());
  EXPECT_TRUE(log.lines().empty()) << "no copies at creation: nothing logged";

  f.addVolume("Plain", "/dev/sdb1", false);
  f.mountsChanged();
  EXPECT_EQ(f.notified, 0);
  EXPECT_TRUE(log.lines().empty());

  f.addVolume("Stick", "/dev/sdc1");
  f.mountsChanged();
  // The second event finds the same list, so neither the count nor the log grows.
  f.mountsChanged();
  EXPECT_EQ(f.notified, 1);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(MountedSiblingProbe, EjectsOnceByTheListedDeviceThenRescans) {
  LogWatch log("MountedSiblings");
  ProbeFixture f;
  f.addVolume("Stick", "/dev/sdb1");
  f.start();
  // Holds the worker inside the eject so that the second request and the unmounting happen while
  // it runs. The future is shared because std::function needs a copyable callable.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  f.ejector.behaviour = [released](const std::string&) {
    released.wait();
    return std::optional<std::string>();
  };
  Sibling stick = f.probe->siblings().at(0);
  // Names the listed volume with another device. The eject must use the device from the probe's
  // own list, so /dev/sdb1 is recorded and not /dev/sda.
  Sibling forged{stick.volume, "/dev/sda"};
  f.probe->eject(forged);
  f.probe->eject(stick); // a second click while the first runs
  EXPECT_TRUE(f.probe->isEjecting(stick));
  f.probe->eject(Sibling{f.dir.path / "etc", "/dev/sda"}); // not listed
  // The volume goes away before the eject reports back.
  f.table.clear();
  writeFile(f.mountInfo, "");
  // Must come before finishEjects(), which would otherwise wait for a worker that never returns.
  release.set_value();
  f.finishEjects();

  EXPECT_EQ(f.ejector.ejected(), std::vector<std::string>{"/dev/sdb1"});
  // No mount event was sent, so the empty list comes from the rescan after the eject.
  EXPECT_TRUE(f.probe->siblings().empty());
  EXPECT_FALSE(f.probe->isEjecting(stick));
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Ejected Stick"), lines.end());
  EXPECT_EQ(lines.back(), "No mounted Lanternfly.app siblings");
}

TEST(MountedSiblingProbe, AFailedEjectKeepsTheVolumeAndMayBeRetried) {
  LogWatch log("MountedSiblings");
  ProbeFixture f;
  f.addVolume("Busy", "/dev/sdb1");
  f.addVolume("Share", "server:/export");
  f.start();
  f.ejector.behaviour = [](const std::string&) { return std::optional<std::string>("target is busy"); };
  for (const Sibling& s : f.probe->siblings()) f.probe->eject(s);
  f.finishEjects();
  EXPECT_EQ(f.names(), (std::vector<std::string>{"Busy", "Share"}));
  EXPECT_EQ(f.ejector.ejected(), std::vector<std::string>{"/dev/sdb1"}) << "only block devices are ejected";
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Eject failed for Busy: target is busy"), lines.end());

  f.probe->eject(f.probe->siblings()[0]);
  f.finishEjects();
  EXPECT_EQ(f.ejector.ejected().size(), 2u);
}

TEST(MountedSiblingProbe, AnEjectFinishingAfterTheProbeIsGoneRescansNothing) {
  LogWatch log("MountedSiblings");
  ProbeFixture f;
  f.addVolume("Stick", "/dev/sdb1");
  f.start();
  f.probe->eject(f.probe->siblings()[0]);
  f.subscription.cancel();
  f.probe.reset(); // waits for the eject
  EXPECT_EQ(f.main.runAll(), 1u) << "the hop back runs and finds no probe";
  auto lines = log.lines();
  EXPECT_EQ(lines.back(), "Ejected Stick");
}

TEST(UdisksEjector, UnmountsThenPowersOffWithFixedArguments) {
  TempDir dir;
  fs::path argvLog = dir.path / "argv";
  // The fake udisksctl appends its arguments, each followed by a bar, as one line per run. It
  // fails only when the third argument, the device, is /dev/busy.
  writeFile(dir.path / "bin/udisksctl",
            "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + argvLog.string() + "'\necho >> '" + argvLog.string() +
                "'\n[ \"$3\" = /dev/busy ] && { echo 'Error unmounting /dev/busy: target is busy' >&2; exit 1; }\n"
                "exit 0\n");
  fs::permissions(dir.path / "bin/udisksctl", fs::perms::owner_all);
  UdisksEjector ejector((dir.path / "bin").string());
  // The whole name arrives as one argument, space and semicolon included, so no shell splits it.
  // No value means success.
  EXPECT_FALSE(ejector.eject("/dev/sdb1; reboot"));
  EXPECT_EQ(readFile(argvLog), "unmount|-b|/dev/sdb1; reboot|\npower-off|-b|/dev/sdb1; reboot|\n");

  fs::remove(argvLog);
  EXPECT_EQ(ejector.eject("/dev/busy"), std::optional<std::string>("Error unmounting /dev/busy: target is busy"));
  EXPECT_EQ(readFile(argvLog), "unmount|-b|/dev/busy|\n") << "no power-off after a failed unmount";

  fs::remove(argvLog);
  for (const std::string device : {"-h", "--no-user-interaction", ""}) {
    EXPECT_TRUE(ejector.eject(device)) << device;
  }
  // The script creates the log on its first run, so a missing file proves that it was not started
  // for a leading dash or an empty name.
  EXPECT_FALSE(fs::exists(argvLog)) << "an option-like name reached udisksctl";

  UdisksEjector missing((dir.path / "none").string());
  EXPECT_TRUE(missing.eject("/dev/sdb1"));
}

TEST(MountInfoWatcher, StopsCleanly) {
  MountInfoWatcher watcher;
  int calls = 0;
  platform::Subscription s = watcher.watch([&] { ++calls; });
  EXPECT_TRUE(s.isActive());
  s.cancel();
  EXPECT_EQ(calls, 0);
}
