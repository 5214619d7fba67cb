/*
 * Runs KernelSetupProbe against a directory tree in a temporary root, so the expected states come
 * from files the test lays down and not from the machine's own kernel. FakeKernel holds the root
 * paths and adds one piece of kernel state per call; probe() then reads the tree as it stands. Its
 * methods take nothing away again, so the order of the calls decides which state is reached next.
 */
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Lanternfly/Installer/KernelSetupProbe.h"
#include "Lanternfly/Installer/tests/TempEnvironment.h"

namespace lanternfly {
namespace {

using State = KernelSetup::State;

// A fake /sys, /proc, /dev and /lib/modules, built up step by step.
struct FakeKernel {
  // The release string must match the directory installModule() writes to, or the module would
  // count as another kernel's.
  explicit FakeKernel(const std::filesystem::path& root) : roots{root / "sys", root / "proc", root / "dev", root / "lib-modules", "6.1.0-test"} {}
  void withModules() { touch(roots.proc / "modules"); }
  void withVideoClass() { std::filesystem::create_directories(roots.sys / "class" / "video4linux"); }
  void installModule() { touch(roots.modules / "6.1.0-test" / "updates" / "dkms" / "v4l2loopback.ko.xz"); }
  void loadModule() { std::filesystem::create_directories(roots.sys / "module" / "v4l2loopback"); }
  void addDevice(const std::string& node, const std::string& label) {
    std::filesystem::create_directories(roots.sys / "class" / "video4linux" / node);
    std::ofstream(roots.sys / "class" / "video4linux" / node / "name") << label << "\n";
    touch(roots.dev / node);
  }
  // The parents come first because an ofstream creates no directories and would fail without an
  // exception.
  static void touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "";
  }
  KernelSetup probe() const { return KernelSetupProbe::probe(roots); }
  KernelSetupRoots roots;
};

TEST(KernelSetupProbe, FollowsTheKernelSideStepByStep) {
  test::TempEnvironment env;
  FakeKernel k(env.root());
  struct Step {
    std::function<void()> change;
    State expected;
    bool needsApproval;
  };
  // The steps add up: each change works on the tree left by the ones before. A camera with another
  // label leaves the state at deviceMissing.
  const Step steps[] = {
      {[] {}, State::noVideo4Linux, false},
      {[&] { k.withModules(); }, State::moduleMissing, true},
      {[&] { k.installModule(); }, State::moduleNotLoaded, true},
      {[&] { k.withVideoClass(); k.loadModule(); }, State::deviceMissing, true},
      {[&] { k.addDevice("video0", "Integrated Camera"); }, State::deviceMissing, true},
      {[&] { k.addDevice("video3", "LanternFly"); }, State::ready, false},
  };
  for (const auto& step : steps) {
    step.change();
    const KernelSetup setup = k.probe();
    EXPECT_EQ(setup.state, step.expected) << setup.reason;
    EXPECT_EQ(setup.needsApproval(), step.needsApproval) << setup.reason;
  }
  // When the state is ready, reason carries the path of the matching node: video3, although video0
  // exists too.
  EXPECT_EQ(k.probe().reason, (k.roots.dev / "video3").string());
}

TEST(KernelSetupProbe, ModuleOfAnotherKernelDoesNotCount) {
  test::TempEnvironment env;
  FakeKernel k(env.root());
  k.withModules();
  FakeKernel::touch(k.roots.modules / "5.10.0-old" / "extra" / "v4l2loopback.ko");
  EXPECT_EQ(k.probe().state, State::moduleMissing);
}

TEST(KernelSetupProbe, DeviceThisUserCannotOpen) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root opens any device node; the permission case needs an ordinary user";
  }
  test::TempEnvironment env;
  FakeKernel k(env.root());
  k.withModules();
  // No module file is installed here; the expected state relies on a loaded module being enough.
  k.loadModule();
  k.addDevice("video2", "Lanternfly");
  ::chmod((k.roots.dev / "video2").c_str(), 0);
  EXPECT_EQ(k.probe().state, State::deviceInaccessible);
}

} // namespace
} // namespace lanternfly
