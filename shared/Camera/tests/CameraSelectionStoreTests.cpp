/*
 * Checks how a camera selection store restores, saves and reports a camera choice, and how the
 * active camera follows it as devices come and go. The fixture puts a store over a started feed, a
 * scripted backend and in-memory settings. Work crosses between the feed's session queue and a
 * main executor run by hand, so a test makes a change, calls settle() and then reads the store and
 * the settings.
 */
#include "shared/Camera/CameraSelectionStore.h"

#include <gtest/gtest.h>

#include "platform/settings/MemorySettingsStorage.h"
#include "shared/Camera/tests/FakeCameraBackend.h"

using namespace lanternfly;
using namespace lanternfly::platform;
using lanternfly::testing::FakeCameraBackend;

namespace {

// A store over a running feed on a fake backend, with settings in memory.
struct StoreFixture {
  // Members are initialised in this order, and the feed's initialiser needs the backend and the
  // main executor to exist already.
  std::shared_ptr<FakeCameraBackend> backend = std::make_shared<FakeCameraBackend>();
  ManualExecutor main;
  Settings settings{std::make_unique<MemorySettingsStorage>()};
  std::shared_ptr<CameraFeed> feed = CameraFeed::create(backend, main);
  std::shared_ptr<CameraSelectionStore> store;

  StoreFixture(std::vector<CameraDevice> cameras, std::optional<std::string> savedUID = std::nullopt,
               std::optional<std::string> savedName = std::nullopt) {
    for (auto& c : cameras) backend->add(std::move(c));
    // A missing argument leaves its key unwritten. Both keys are set before the store is created,
    // so that it can start from them.
    if (savedUID) settings.set(CameraSelectionStore::uidKey, *savedUID);
    if (savedName) settings.set(CameraSelectionStore::displayNameKey, *savedName);
    store = CameraSelectionStore::create(feed, backend, settings, main);
    feed->start();
    settle();
  }
  void settle() {
    // A step on one side can queue work on the other, so one pass may not be enough: the empty
    // sync waits for what the session queue already holds, runAll() runs what that posted to main,
    // and further rounds pick up what main queued in turn.
    for (int i = 0; i < 3; ++i) {
      feed->sessionQueue().sync([] {});
      main.runAll();
    }
  }
  std::optional<std::string> savedUID() { return settings.string(CameraSelectionStore::uidKey); }
  std::optional<std::string> savedName() { return settings.string(CameraSelectionStore::displayNameKey); }
};

CameraDevice cam(std::string id, std::string name) { return FakeCameraBackend::camera(std::move(id), std::move(name)); }

} // namespace

TEST(CameraSelectionStore, LaunchesFromTheSavedChoice) {
  {
    StoreFixture first({cam("a", "Alpha"), cam("b", "Beta")});
    EXPECT_FALSE(first.store->selectedUID());
    EXPECT_FALSE(first.store->pinnedDisplayName());
    EXPECT_TRUE(first.settings.keys().empty()) << "first launch writes nothing";
    EXPECT_EQ(first.store->activeUID(), "a");
    EXPECT_EQ(first.store->available().size(), 2u);
  }
  {
    // The saved id still matches a connected camera but the saved name is out of date, so the new
    // name has to reach both the store and the settings.
    StoreFixture renamed({cam("a", "Alpha"), cam("b", "Beta 2")}, "b", "Beta");
    EXPECT_EQ(renamed.store->selectedUID(), "b");
    EXPECT_EQ(renamed.store->pinnedDisplayName(), "Beta 2");
    EXPECT_EQ(renamed.savedName(), "Beta 2");
    EXPECT_EQ(renamed.store->activeUID(), "b") << "the feed was told the saved choice";
  }
  {
    StoreFixture emptySaved({cam("a", "Alpha")}, "", "Old");
    EXPECT_FALSE(emptySaved.store->selectedUID());
    EXPECT_EQ(emptySaved.store->pinnedDisplayName(), "Old") << "the two keys are read independently";
  }
}

TEST(CameraSelectionStore, ChosenCameraOfflineAndBack) {
  StoreFixture f({cam("a", "Alpha")}, "b", "Beta");
  EXPECT_TRUE(f.store->isSelectedCameraOffline());
  EXPECT_EQ(f.store->pinnedDisplayName(), "Beta");
  EXPECT_EQ(f.store->activeUID(), "a");

  f.backend->plug(cam("b", "Beta"));
  f.settle();
  EXPECT_FALSE(f.store->isSelectedCameraOffline());
  EXPECT_EQ(f.store->activeUID(), "b") << "the feed returns to the chosen camera";

  f.backend->unplug("b");
  f.settle();
  EXPECT_TRUE(f.store->isSelectedCameraOffline());
  EXPECT_EQ(f.store->selectedUID(), "b") << "a gone camera stays chosen";
  EXPECT_EQ(f.savedUID(), "b");
  EXPECT_EQ(f.store->activeUID(), "a");

  f.feed->stop();
  f.settle();
  EXPECT_FALSE(f.store->activeUID());
}

TEST(CameraSelectionStore, ChoosingPersistsAndNotifiesOnlyOnChange) {
  StoreFixture f({cam("a", "Alpha"), cam("b", "Beta")});
  std::vector<std::string> changed;
  auto subscription = f.store->registrar().observe([&](ObservationPhase phase, std::string_view field) {
    if (phase == ObservationPhase::DidChange) changed.emplace_back(field);
  });

  f.store->setSelectedUID("b");
  // These are checked before settle() because the choice, its name and the settings change within
  // the call itself, while the active camera waits for the feed to switch.
  EXPECT_EQ(f.store->pinnedDisplayName(), "Beta");
  EXPECT_EQ(f.savedUID(), "b");
  EXPECT_EQ(f.savedName(), "Beta");
  f.settle();
  EXPECT_EQ(f.store->activeUID(), "b");
  EXPECT_EQ(changed, (std::vector<std::string>{"selectedUID", "pinnedDisplayName", "activeUID"}));

  changed.clear();
  f.store->setSelectedUID("b"); // the same camera: nothing happens
  EXPECT_TRUE(changed.empty());

  f.store->setSelectedUID(std::nullopt); // the automatic entry
  EXPECT_FALSE(f.store->pinnedDisplayName());
  EXPECT_FALSE(f.savedUID());
  EXPECT_FALSE(f.savedName());
  f.settle();
  EXPECT_EQ(f.store->activeUID(), "a");
}
