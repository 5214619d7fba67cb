// The live document, the deck's session file and the bridge's snapshots.

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Lanternfly/FramePump/WindowPlacement.h"
#include "Lanternfly/FramePump/tests/PumpTestSupport.h"
#include "shared/Session/ZEPHSessionStore.h"
#include "shared/Session/tests/BridgeTestClient.h"

namespace lanternfly::test {
namespace {

// Time in these tests moves only when advance() is given nanoseconds. A change is therefore
// checked in a fixed order: call the pump, run its queue so that any timer is set, advance past
// the delay, then run the queues again so that the due work happens.
constexpr int64_t nsPerMs = 1'000'000;

TEST(WindowPlacement, MapsScaleAndPositionToDepthAndAnchorAndBack) {
  struct Case {
    float scale;
    double z;
    zeph::Depth depth;
  };
  // Depth is linear in scale between the fixed points 0.18, 0.36 and 0.65, and the end segments
  // carry on past them. For 0.1 that gives (0.1 - 0.18) / 0.36 = -0.2222, and for 0.8 it gives 1 +
  // (0.8 - 0.65) / 0.58 = 1.2586. The way back must therefore return the scale without clamping.
  const Case cases[] = {{0.36f, 0.5, zeph::Depth::mid},
                        {0.18f, 0.0, zeph::Depth::far},
                        {0.65f, 1.0, zeph::Depth::near},
                        {0.1f, -0.2222222, zeph::Depth::far},
                        {0.8f, 1.2586207, zeph::Depth::near}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    zeph::Placement p = WindowPlacement::placement(OverlayTransform{{0, 0}, c.scale, 1});
    ASSERT_TRUE(p.position);
    EXPECT_NEAR(p.position->z, c.z, 1e-5);
    EXPECT_EQ(p.depth, c.depth);
    EXPECT_NEAR(WindowPlacement::transform(p, false).scale, c.scale, 1e-6);
  }
  // A placement's x and y are twice the transform's, so 0.5 becomes 1.0 and -0.25 becomes -0.5.
  // Negative y is the lower half, hence the bottom right anchor.
  zeph::Placement corner = WindowPlacement::placement(OverlayTransform{{0.5f, -0.25f}, 0.36f, 1});
  EXPECT_DOUBLE_EQ(corner.position->x, 1.0);
  EXPECT_DOUBLE_EQ(corner.position->y, -0.5);
  EXPECT_EQ(corner.anchor, zeph::Anchor::bottomRight);

  // Without a position the anchor and depth stand in.
  OverlayTransform fromAnchor = WindowPlacement::transform({zeph::Anchor::topRight, zeph::Depth::far, std::nullopt}, true);
  // The true passed as the second argument makes the last member 0; the rest comes from the anchor
  // (0.5, 0.5) and the far depth (0.18).
  EXPECT_EQ(fromAnchor, (OverlayTransform{{0.5f, 0.5f}, 0.18f, 0.0f}));
  // With a position alone, x and y are halved and z 0.75 lies midway between 0.36 and 0.65, so the
  // scale is 0.36 + 0.5 * 0.29 = 0.505.
  OverlayTransform fromPosition = WindowPlacement::transform({std::nullopt, std::nullopt, zeph::Position{-1.0, 0.6, 0.75}}, false);
  EXPECT_FLOAT_EQ(fromPosition.position.x, -0.5f);
  EXPECT_FLOAT_EQ(fromPosition.position.y, 0.3f);
  EXPECT_NEAR(fromPosition.scale, 0.505f, 1e-6);
}

TEST(WindowPlacement, RefusesNonFinitePositionsAndClampsTheRest) {
  std::vector<std::string> notes;
  // One NaN coordinate drops the whole position, even though y and z are usable; the placement
  // then has only its anchor and depth to go by.
  zeph::Placement nan{zeph::Anchor::center, zeph::Depth::mid, zeph::Position{std::nan(""), 0, 0.5}};
  EXPECT_FALSE(WindowPlacement::sanitised(nan, notes).position);
  EXPECT_EQ(notes, std::vector<std::string>{"non-finite position refused"});
  notes.clear();
  // 1e300 is finite as a double but beyond the range of a float, so without the clamp the
  // transform's float scale could not hold the result. Each clamped coordinate leaves its own
  // note, which makes three.
  zeph::Placement huge{std::nullopt, std::nullopt, zeph::Position{1e300, -1e300, 1e300}};
  zeph::Placement safe = WindowPlacement::sanitised(huge, notes);
  EXPECT_EQ(safe.position->x, WindowPlacement::positionLimit);
  EXPECT_EQ(safe.position->y, -WindowPlacement::positionLimit);
  EXPECT_EQ(safe.position->z, WindowPlacement::depthMax);
  EXPECT_EQ(notes.size(), 3u);
  EXPECT_TRUE(std::isfinite(WindowPlacement::transform(safe, false).scale));
  notes.clear();
  zeph::Placement ordinary{zeph::Anchor::center, zeph::Depth::mid, zeph::Position{0.2, -0.3, 0.5}};
  EXPECT_EQ(WindowPlacement::sanitised(ordinary, notes), ordinary);
  EXPECT_TRUE(notes.empty());
}

// A pump with a running bridge (any free port on loopback).
class DocumentTest : public PumpTest {
protected:
  void startBridge() {
    pump->startBridge(std::nullopt);
    queue->runAll();
  }
  // Work goes back and forth between the two executors: a deck change runs on the pump's queue,
  // its file is read on io, and the result returns to the queue. One pass over each would stop
  // halfway. The main executor is not run here, so a test that waits for a restore answer must
  // also call main->runAll().
  void runAll() {
    for (int i = 0; i < 4; ++i) {
      queue->runAll();
      io->runAll();
    }
  }
  std::filesystem::path sessionFile(const std::string& id) { return ZEPHSessionStore::defaultURL(id); }
  // Reads the file anew on each call, so it shows what reached the disk and not the pump's live
  // document. It throws when the file cannot be read as a manifest.
  zeph::Manifest saved(const std::string& id) { return ZEPHSessionStore::read(sessionFile(id)); }
  // Goes round the store so that a test can plant text that is no manifest. The temporary stream
  // closes at the end of the statement, so the text is on file before the pump reads it.
  void writeFile(const std::string& id, const std::string& text) {
    std::ofstream(sessionFile(id), std::ios::binary) << text;
  }
  // Looks through the whole sessions directory, not one deck's files, so a test that counts these
  // must first remove those left by an earlier case.
  std::vector<std::filesystem::path> keptAside() {
    std::vector<std::filesystem::path> out;
    for (auto& e : std::filesystem::directory_iterator(ZEPHSessionStore::sessionsDirectory())) {
      if (e.path().filename().string().find(".unreadable-") != std::string::npos) {
        out.push_back(e.path());
      }
    }
    return out;
  }
};

TEST_F(DocumentTest, WhichChangesSaveTheSessionAndWhichSendASnapshot) {
  startBridge();
  pump->setDeckIdentity("deckA");
  runAll();
  struct Case {
    const char* what;
    std::function<void()> change;
    bool saves;
    bool emits;
  };
  auto image = platform::makeImage(8, 8);
  // The rows share one pump and run in order: "clear on deck" needs the layer that the row before
  // it set. Ink is sent to clients but not saved, while textures and a placement update on the
  // queue do neither.
  const Case cases[] = {
      {"hidden", [&] { pump->setWindowLayerHidden(true); }, true, true},
      {"page", [&] { pump->setWindowPage(3, 10); }, true, true},
      {"on deck", [&] { pump->setOnDeck("img", zeph::WindowSource::image); }, true, true},
      {"clear on deck", [&] { pump->clearOnDeck(); }, true, true},
      {"drawing", [&] { pump->setDrawingLayers(InkLayers{}); }, false, true},
      {"slide texture", [&] { pump->setSlideTexture(image, false); }, false, false},
      {"on-deck texture", [&] { pump->setOnDeckTexture(image, false); }, false, false},
      {"placement", [&] { pump->onQueue([](FramePump& p) { p.updateWindowLayerPlacement({0.1f, 0.1f}, 0.3f); }); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counters run on from row to row, so each row is measured against its own start.
    FramePump::Statistics before = stats();
    c.change();
    runAll();
    // 600 ms is past both the 0.5 s save delay and the 1/30 s snapshot delay, so a zero count
    // means that nothing was scheduled, not that it was still waiting.
    advance(600 * nsPerMs);
    runAll();
    EXPECT_EQ(stats().sessionSaves - before.sessionSaves, c.saves ? 1u : 0u);
    EXPECT_EQ(stats().liveManifestsSent - before.liveManifestsSent, c.emits ? 1u : 0u);
  }
}

TEST_F(DocumentTest, PageAndTextureChangesShapeTheWindowContent) {
  pump->setWindowPage(3, 10);
  pump->setSlideTexture(platform::makeImage(8, 8), true);
  runAll();
  pump->onQueue([](FramePump& p) {
    const auto& content = std::get<zeph::WindowContent>(p.windowLayer().content);
    EXPECT_EQ(content.source, zeph::WindowSource::liveCapture);
    EXPECT_EQ(content.currentPage, 3);
    EXPECT_EQ(content.pageCount, 10);
  });
  EXPECT_TRUE(pump->hasSlideTexture());
  pump->setSlideTexture(nullptr, false);
  EXPECT_FALSE(pump->hasSlideTexture()); // at once, before the hop
  runAll();
  pump->onQueue([](FramePump& p) {
    EXPECT_EQ(std::get<zeph::WindowContent>(p.windowLayer().content).source, zeph::WindowSource::pdf);
  });
  // The expectations above sit in a queued lambda; without this run they would not be checked
  // here.
  runAll();
}

TEST_F(DocumentTest, CameraLockedInkMirrorsTheVirtualCamera) {
  zeph::Layer ink;
  ink.id = "lyr_ink#cameralocked";
  ink.type = zeph::LayerType::drawing;
  ink.content = zeph::Content(zeph::DrawingContent{});
  pump->setDrawingLayers({ink});
  runAll();
  EXPECT_TRUE(pump->hasCameraLockedInk());
  pump->setDrawingLayers(InkLayers{});
  runAll();
  EXPECT_FALSE(pump->hasCameraLockedInk());
}

TEST_F(DocumentTest, OnlyTheNewestInkWaitsForThePumpQueue) {
  // Pointer events send the whole ink faster than a pump busy with
  // thousands of strokes takes it: queued copies must not pile up.
  zeph::Layer locked;
  locked.id = "lyr_ink#cameralocked";
  locked.type = zeph::LayerType::drawing;
  locked.content = zeph::Content(zeph::DrawingContent{});
  zeph::Layer plain = locked;
  // The two layers differ in nothing but the id, so it is the id's suffix that makes ink count as
  // camera-locked.
  plain.id = "lyr_ink";
  const size_t before = queue->pending();
  pump->setDrawingLayers({locked});
  pump->setDrawingLayers({plain});
  // Only this last set has two layers, so the size check below tells it from the two sets it
  // replaces.
  pump->setDrawingLayers({plain, locked});
  EXPECT_EQ(queue->pending(), before + 1) << "one update waits, holding the newest ink";
  runAll();
  EXPECT_TRUE(pump->hasCameraLockedInk());
  pump->onQueue([](FramePump& p) { EXPECT_EQ(p.drawingLayers().size(), 2u); });
  runAll();
  // Taking the waiting ink must also clear the mark that an update is queued. If it stayed set,
  // this call would post nothing and the locked ink would remain.
  pump->setDrawingLayers({plain});
  runAll();
  EXPECT_FALSE(pump->hasCameraLockedInk()) << "once taken, the next set is sent again";
}

TEST_F(DocumentTest, InputsSentBeforeStartReachTheCompositorWhenItIsMade) {
  VisionOSTuning tuning = VisionOSTuning::defaults;
  tuning.cornerRadius = 0.123f;
  pump->setTuning(tuning);
  pump->setDrawingOpacity(0.25f);
  pump->setDrawingWidthScale(2.0f);
  // Runs the setters' work while there is still no compositor, so the values must be kept by the
  // pump until start() makes one.
  runAll();
  start();
  ASSERT_TRUE(pump->compositor());
  EXPECT_EQ(pump->compositor()->inputs().tuning().cornerRadius, 0.123f);
  EXPECT_EQ(pump->compositor()->inputs().drawingOpacity(), 0.25f);
  EXPECT_EQ(pump->compositor()->inputs().drawingWidthScale(), 2.0f);
}

TEST_F(DocumentTest, ABurstOfChangesBecomesOneSnapshotOfTheLastStateWithoutTheOnDeckLayer) {
  startBridge();
  ASSERT_TRUE(pump->bridgePort());
  lanternfly::testing::BridgeTestClient client;
  ASSERT_TRUE(client.connect(*pump->bridgePort()));
  auto hello = client.read();
  ASSERT_TRUE(hello);
  EXPECT_NE(hello->find("\"session\":\"lanternfly\""), std::string::npos);
  // Messages arrive in order, so the greeting and this snapshot must be read first, or the read
  // after the burst would return one of them.
  auto first = client.read(); // the snapshot sent at the start
  ASSERT_TRUE(first);

  const uint64_t sent = stats().liveManifestsSent;
  pump->setOnDeck("queued", zeph::WindowSource::pdf);
  pump->setWindowPage(1, 4);
  pump->setWindowPage(2, 4);
  runAll();
  advance(20 * nsPerMs);
  pump->setWindowPage(3, 4); // still within 1/30 s of the first change
  runAll();
  // 20 + 14 = 34 ms, just past 1/30 s (33.3 ms) from the first change. The change at 20 ms must
  // not restart the wait, or the snapshot would be due only after 53 ms.
  advance(14 * nsPerMs);
  runAll();
  EXPECT_EQ(stats().liveManifestsSent, sent + 1);
  auto message = client.read();
  ASSERT_TRUE(message);
  auto json = nlohmann::json::parse(*message);
  // The message carries the document as a string of JSON inside its own JSON, so it has to be
  // parsed a second time.
  auto zeph = nlohmann::json::parse(json["zeph"].get<std::string>());
  EXPECT_EQ(zeph["content_id"], "lfy_session_live");
  ASSERT_EQ(zeph["layers"].size(), 1u); // the window layer; never the on-deck layer
  EXPECT_EQ(zeph["layers"][0]["id"], "lyr_window_primary");
  EXPECT_EQ(message->find("lyr_window_on_deck"), std::string::npos);
  EXPECT_NE(zeph["layers"][0].dump().find("\"current_page\":3"), std::string::npos);

  pump->stopBridge();
  runAll();
  EXPECT_FALSE(pump->bridgePort());
  pump->setWindowPage(4, 4);
  runAll();
  // Longer than the snapshot delay, so the unchanged count shows that a stopped bridge sends
  // nothing.
  advance(100 * nsPerMs);
  EXPECT_EQ(stats().liveManifestsSent, sent + 1);
}

TEST_F(DocumentTest, AStopThenAStartWhileThePumpIsBusyAnswersWithAListeningServer) {
  startBridge();
  const auto port = pump->bridgePort();
  ASSERT_TRUE(port);
  // The pump queue runs nothing between these: the stop must not wait for it.
  pump->stopBridge();
  EXPECT_FALSE(pump->bridgePort());
  pump->startBridge(*port);
  // Getting the same port back shows that the stop had already released it, before the pump's
  // queue ran.
  ASSERT_EQ(pump->bridgePort(), port);
  // Only now does the queue run what the stop and the start left on it, and the new server must
  // survive the older stop's share.
  runAll();
  lanternfly::testing::BridgeTestClient client;
  ASSERT_TRUE(client.connect(*port));
  ASSERT_TRUE(client.read()); // hello
  ASSERT_TRUE(client.read()); // the snapshot the pump sent to the new server
  const uint64_t sent = stats().liveManifestsSent;
  pump->setWindowPage(1, 2);
  runAll();
  advance(100 * nsPerMs);
  EXPECT_EQ(stats().liveManifestsSent, sent + 1);
  EXPECT_TRUE(client.read());

  // A second stop closes the listener at once.
  pump->stopBridge();
  runAll();
  EXPECT_FALSE(pump->bridgePort());
  lanternfly::testing::BridgeTestClient late;
  EXPECT_FALSE(late.connect(*port));
}

TEST_F(DocumentTest, ATakenPortLeavesNoServerAndASecondStartIsIgnored) {
  ZEPHBridgeServer other("other", *settings);
  other.start();
  ASSERT_TRUE(other.port());
  // The failure reaches the caller as an exception, and the pump must be left as if no start had
  // been tried, so that the start further down still works.
  EXPECT_ANY_THROW(pump->startBridge(*other.port()));
  runAll();
  EXPECT_FALSE(pump->bridgePort());
  pump->setWindowPage(1, 2);
  runAll();
  advance(100 * nsPerMs);
  EXPECT_EQ(stats().liveManifestsSent, 0u);

  startBridge();
  auto port = pump->bridgePort();
  ASSERT_TRUE(port);
  EXPECT_NE(port, other.port());
  startBridge();
  EXPECT_EQ(pump->bridgePort(), port);
  other.stop();
}

TEST_F(DocumentTest, TheOldDeckIsWrittenBeforeTheNewOneIsRead) {
  pump->setDeckIdentity("deckA");
  runAll();
  pump->setWindowPage(2, 9);
  runAll(); // the save is pending (0.5 s)
  EXPECT_FALSE(std::filesystem::exists(sessionFile("deckA")));
  pump->setDeckIdentity("deckB");
  // Runs the pump's queue alone. The helper runAll() would also drain io and hide the two waiting
  // jobs and their order.
  queue->runAll();
  EXPECT_EQ(io->pending(), 2u); // write A, then read B, in that order
  io->runAll();
  auto a = saved("deckA");
  // The write happens after the pump has moved on to deckB, yet the file must hold deckA's id and
  // page, so the contents are fixed before the switch.
  EXPECT_EQ(a.contentID, "deckA");
  ASSERT_EQ(a.layers.size(), 1u);
  EXPECT_EQ(std::get<zeph::WindowContent>(a.layers[0].content).currentPage, 2);
  queue->runAll();
  pump->onQueue([](FramePump& p) {
    // The deck change clears the page of the new deck's window.
    EXPECT_FALSE(std::get<zeph::WindowContent>(p.windowLayer().content).currentPage);
    EXPECT_FALSE(p.restoredWindowTransform());
  });
  runAll();
}

TEST_F(DocumentTest, ChangesWithinHalfASecondMakeOneSaveThatNeverHoldsInk) {
  pump->setDeckIdentity("deck");
  runAll();
  zeph::Layer ink;
  ink.id = "lyr_ink";
  ink.type = zeph::LayerType::drawing;
  ink.content = zeph::Content(zeph::DrawingContent{});
  pump->setDrawingLayers({ink});
  pump->setOnDeck("next", zeph::WindowSource::pdf);
  for (int i = 0; i < 3; ++i) {
    pump->setWindowPage(i, 3);
    runAll();
    advance(100 * nsPerMs);
  }
  runAll();
  EXPECT_EQ(stats().sessionSaves, 0u);
  // The changes came at 0, 100 and 200 ms and the loop ended at 300 ms, so this reaches 700 ms.
  advance(400 * nsPerMs); // 0.5 s after the third
  runAll();
  EXPECT_EQ(stats().sessionSaves, 1u);
  auto m = saved("deck");
  // The window and on-deck layers are saved and the ink is left out, the reverse of a bridge
  // snapshot, which carries ink but no on-deck layer.
  ASSERT_EQ(m.layers.size(), 2u);
  EXPECT_EQ(m.layers[0].id, "lyr_window_primary");
  EXPECT_EQ(m.layers[1].id, "lyr_window_on_deck");
  EXPECT_EQ(std::get<zeph::WindowContent>(m.layers[0].content).currentPage, 2);
}

// A quit flushes the waiting save at once: the timer would die with the
// queue. With nothing waiting, a flush writes nothing.
TEST_F(DocumentTest, AFlushWritesTheWaitingSaveAtOnceAndOnlyOnce) {
  pump->setDeckIdentity("deck");
  runAll();
  pump->flushSessionSave();
  runAll();
  EXPECT_EQ(stats().sessionSaves, 0u);
  pump->setWindowPage(6, 9);
  runAll();
  // Well short of the 0.5 s delay, so the one save counted below can only come from the flush.
  advance(100 * nsPerMs);
  pump->flushSessionSave();
  runAll();
  EXPECT_EQ(stats().sessionSaves, 1u);
  EXPECT_EQ(std::get<zeph::WindowContent>(saved("deck").layers[0].content).currentPage, 6);
  advance(1000 * nsPerMs); // the flushed timer does not fire later
  runAll();
  pump->flushSessionSave();
  runAll();
  EXPECT_EQ(stats().sessionSaves, 1u);
}

TEST_F(DocumentTest, RestoresPlacementAndPageAndTheHiddenFlagOnlyOnTheFirstDeckChange) {
  // A file of an earlier run: hidden, page 4, at the top right, far.
  zeph::Manifest m;
  m.zephVersion = "1.2";
  m.contentID = "deck";
  m.authoringStartedAt = zeph::Date(std::chrono::seconds(1'700'000'000));
  zeph::Layer window;
  window.id = "lyr_window_primary";
  window.type = zeph::LayerType::window;
  // No position is stored, so the restored transform has to be worked out from the anchor and the
  // depth.
  window.placement = {zeph::Anchor::topRight, zeph::Depth::far, std::nullopt};
  window.content = zeph::Content(zeph::WindowContent{zeph::WindowSource::pdf, std::nullopt, 9, 4, std::nullopt});
  window.hidden = true;
  m.layers = {window};
  ZEPHSessionStore::write(m, sessionFile("deck"));

  std::vector<FramePump::RestoredDeck> answers;
  pump->setDeckIdentity("deck", [&](const FramePump::RestoredDeck& r) { answers.push_back(r); });
  runAll();
  // Restore answers are delivered on the main executor, which runAll() does not touch.
  main->runAll();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].currentPage, 4);
  EXPECT_EQ(answers[0].windowTransform, (OverlayTransform{{0.5f, 0.5f}, 0.18f, 0.0f}));
  EXPECT_TRUE(answers[0].windowLayerHidden);
  EXPECT_TRUE(pump->isWindowLayerHidden());

  pump->setWindowLayerHidden(false);
  // Leaving the deck first makes the next call a real change of deck. The queue runs nothing
  // between these three calls, so "other" is already asked for when the read of "deck" would
  // answer.
  pump->setDeckIdentity(std::nullopt);
  pump->setDeckIdentity("deck", [&](const FramePump::RestoredDeck& r) { answers.push_back(r); });
  pump->setDeckIdentity("other", [&](const FramePump::RestoredDeck& r) { answers.push_back(r); });
  runAll();
  main->runAll();
  ASSERT_EQ(answers.size(), 2u); // the answer for "deck" was overtaken by "other"
  EXPECT_FALSE(answers[1].windowTransform);
  EXPECT_FALSE(pump->isWindowLayerHidden()); // later deck changes leave the flag alone
}

TEST_F(DocumentTest, HostileSessionFilesAreLoggedKeptAsideAndReplaced) {
  // A well-formed manifest whose numbers are finite but absurd: it must pass the parser and be
  // caught by the clamping, not be treated as unreadable.
  const std::string farAway = R"({"zeph_version":"1.2","content_id":"deck","authoring_started_at":"2024-01-01T00:00:00Z",
    "layers":[{"id":"lyr_window_primary","type":"window","placement":{"position":{"x":1e300,"y":-1e300,"z":1e300}},
    "device_affinity":"primary","visibility_control":"creator","cues":[],"authored_by":{"creator_id":"x","kind":"human"},
    "content":{"source":"pdf"},"hidden":false}]})";
  struct Case {
    const char* what;
    std::string text;
    bool keptAside;
  };
  const Case cases[] = {
      {"garbage", "\x01\x02 not a manifest {", true},
      {"50 MB", std::string(50 * 1024 * 1024, '{'), true},
      {"positions out of range", farAway, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto& p : keptAside()) {
      std::filesystem::remove(p);
    }
    // Lets go of the deck and finishes its waiting work before the file is planted; otherwise a
    // late save could overwrite the bad text, and naming the same deck again would be no change.
    pump->setDeckIdentity(std::nullopt);
    runAll();
    writeFile("deck", c.text);
    PumpLog log;
    std::vector<FramePump::RestoredDeck> answers;
    pump->setDeckIdentity("deck", [&](const FramePump::RestoredDeck& r) { answers.push_back(r); });
    runAll();
    main->runAll();
    // The caller gets exactly one answer even when the file cannot be read; it then simply has no
    // transform.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(keptAside().size(), c.keptAside ? 1u : 0u);
    if (c.keptAside) {
      EXPECT_EQ(log.starting("session-restore: read failed for deck=deck: ").size(), 1u);
      EXPECT_FALSE(answers[0].windowTransform);
    } else {
      ASSERT_TRUE(answers[0].windowTransform);
      EXPECT_TRUE(std::isfinite(answers[0].windowTransform->scale));
      // A transform holds half the stored position, so 1.0 here means that x was clamped to 2.
      EXPECT_EQ(answers[0].windowTransform->position.x, 1.0f);
      EXPECT_EQ(log.starting("session-restore: deck=deck layer=lyr_window_primary: x clamped").size(), 1u);
    }
    // The next save writes a good file in its place.
    pump->requestSessionSave();
    runAll();
    advance(600 * nsPerMs);
    runAll();
    // The planted garbage would make this read throw, so a clean read shows that the file was
    // replaced.
    EXPECT_NO_THROW(saved("deck"));
  }
}

} // namespace
} // namespace lanternfly::test
