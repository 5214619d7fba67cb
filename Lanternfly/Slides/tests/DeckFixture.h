/*
 * Joins a SlideDeck to the objects it needs, so that a test can call the deck, drive the executor
 * with settle() and then read what the callbacks recorded. The members build on one another in
 * declaration order: the settings file lies in dir, makeFacade() reads http and lifecycle, and the
 * deck takes the executor, settings and analytics. Moving one of them up would use another before
 * it is built.
 */
#pragma once
// A live deck over real settings (a temporary file), real analytics (a
// facade whose requests are recorded, never sent) and a manual executor,
// with every callback recorded.

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Lanternfly/Slides/SlideDeck.h"
#include "Lanternfly/Slides/tests/SlideTestSupport.h"
#include "analytics/LanternflyAnalytics.h"
#include "analytics/StrideMetrics.h"
#include "analytics/tests/RecordingHttpSession.h"
#include "platform/lifecycle/ApplicationLifecycle.h"
#include "platform/settings/Settings.h"

namespace lanternfly::slidetest {

class DeckFixture : public ::testing::Test {
protected:
  DeckFixture() { wire(deck); }

  std::unique_ptr<StrideMetrics> makeFacade() {
    StrideMetrics::Environment env;
    env.applicationSupport = [root = dir.path() / "data"] { return root; };
    env.session = http;
    env.lifecycle = &lifecycle;
    env.output = [](std::string_view) {};
    return StrideMetrics::create(env);
  }

  // The callbacks keep a pointer to this fixture, so a further deck wired here must not call back
  // after the fixture is gone.
  void wire(SlideDeck& target) {
    target.setOnTextureChanged([this](platform::ImageRef texture) { textures.push_back(texture); });
    target.setOnFirstTextureForSource([this](platform::ImageRef texture) { firstTextures.push_back(texture); });
    target.setOnPageChanged([this](int index) { pages.push_back(index); });
    target.setOnSourceCleared([this] { ++cleared; });
  }

  // The events the facade would send: everything tracked so far.
  std::vector<nlohmann::json> sentEvents() {
    // Waiting comes before the flush so that events still being worked on are included in what is
    // sent.
    metrics->waitForPendingWork();
    metrics->flush();
    std::vector<nlohmann::json> events;
    for (const auto& body : http->bodies()) {
      for (const auto& event : body.value("events", nlohmann::json::array())) {
        events.push_back(event);
      }
    }
    return events;
  }

  std::optional<platform::SettingsValue> record() const { return settings.value("lanternfly.lastDeckBookmark"); }

  bool settle(const std::function<bool()>& done) { return runUntilWithTime(main, done); }

  TempDir dir;
  platform::ManualExecutor main;
  platform::Settings settings{dir.path() / "settings.json"};
  std::shared_ptr<testing::RecordingHttpSession> http = std::make_shared<testing::RecordingHttpSession>();
  platform::ApplicationLifecycle lifecycle;
  std::unique_ptr<StrideMetrics> metrics = makeFacade();
  LanternflyAnalytics analytics{settings, *metrics};
  std::optional<std::filesystem::path> welcomeDeckPath;
  // The path is looked up in the fixture when the deck asks for it, so a test can set or reset
  // welcomeDeckPath after the deck is built.
  SlideDeck deck{main, settings, analytics, [this] { return welcomeDeckPath; }};

  std::vector<platform::ImageRef> textures;
  std::vector<platform::ImageRef> firstTextures;
  std::vector<int> pages;
  int cleared = 0;
};

} // namespace lanternfly::slidetest
