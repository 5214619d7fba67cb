#pragma once
// The installer under test with everything it talks to faked: the scripted
// service, a manual main executor on a fake clock, settings in memory, a
// recording analytics sink and the bundled version file in a temporary folder.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Lanternfly/Installer/ExtensionInstaller.h"
#include "Lanternfly/Installer/tests/FakeExtensionService.h"
#include "platform/Log.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "platform/settings/Settings.h"

namespace lanternfly::test {

using Kind = ExtensionRequestKind;
using Status = ExtensionInstallerStatus;
using Result = ExtensionDeactivationResult;

class InstallerFixture : public ::testing::Test {
protected:
  InstallerFixture()
      : settings(std::make_unique<platform::MemorySettingsStorage>()),
        dir(std::filesystem::temp_directory_path() / ("installer-test-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir);
    setBundledVersion("12\n");
    logMark = platform::Log::recentEntries(platform::Log::ringCapacity).size();
  }
  ~InstallerFixture() override {
    installer.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  ExtensionInstaller& make() {
    installer = ExtensionInstaller::create({service, executor, settings,
                                            {[this] { return analyticsConfigured; },
                                             [this](const AnalyticsEvent& e) { events.push_back(e); }},
                                            dir / "camd-version",
                                            [this] { ++helpOpened; }});
    return *installer;
  }
  void setBundledVersion(const std::string& text) { std::ofstream(dir / "camd-version") << text; }

  // Installer log lines since the fixture started.
  std::vector<std::string> logLines() const {
    auto entries = platform::Log::recentEntries(platform::Log::ringCapacity);
    std::vector<std::string> out;
    for (size_t i = logMark; i < entries.size(); ++i) {
      if (entries[i].category == "ExtensionInstaller") {
        out.push_back(entries[i].message);
      }
    }
    return out;
  }
  size_t countLines(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : logLines()) {
      n += line == text ? 1 : 0;
    }
    return n;
  }
  // The reason of the gate's release, "" while it is closed.
  std::string gateReason() const {
    std::string reason;
    for (const auto& line : logLines()) {
      if (line.starts_with("Bootstrap gate released: ")) {
        reason = line.substr(25);
      }
    }
    return reason;
  }
  ExtensionRequest lastActivation() const { return service.lastRequest(Kind::activation); }
  ExtensionRequest lastProperties() const { return service.lastRequest(Kind::properties); }

  // Brings a fresh installer to `status` through the service's answers and
  // returns an activation request that is still waiting for its answer.
  ExtensionRequest reach(Status::Case status) {
    using C = Status::Case;
    installer->activate();
    const ExtensionRequest first = lastActivation();
    if (status == C::requesting) {
      return first;
    }
    if (status == C::needsApproval) {
      service.approve(first);
      return first;
    }
    installer->activate();
    const ExtensionRequest pending = lastActivation();
    if (status == C::failed) {
      service.fail(first, 1, "it broke");
      return pending;
    }
    service.finish(first);
    if (status != C::awaitingActivation) {
      installer->observedLiveSinkBinding();
    }
    if (status == C::restarting) {
      installer->lostSinkBinding();
    }
    return pending;
  }

  FakeExtensionService service;
  platform::FakeClock clock;
  platform::ManualExecutor executor{clock};
  platform::Settings settings;
  std::filesystem::path dir;
  bool analyticsConfigured = true;
  std::vector<AnalyticsEvent> events;
  int helpOpened = 0;
  size_t logMark = 0;
  std::shared_ptr<ExtensionInstaller> installer;
};

} // namespace lanternfly::test
