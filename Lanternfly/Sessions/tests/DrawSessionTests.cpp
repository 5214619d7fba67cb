/*
 * Checks how a draw session turns key presses, holds and taps into draw mode, ink clearing, cursor
 * changes and layers. A fixture feeds it keys on a fake clock and records what comes back through
 * the session's bindings, so a test acts, drains the executor and then reads the recorded fields.
 * Strokes are drawn and counted through the session's own controller. The last test leaves the
 * fixture aside and sends window keys through the key filter to the pen cursor.
 */
#include "Lanternfly/Sessions/DrawSession.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include "Lanternfly/Sessions/PenCursor.h"
#include "Lanternfly/Sessions/SessionKeyFilter.h"
#include "Lanternfly/Sessions/tests/OffscreenGui.h"

namespace lanternfly::sessions {
namespace {

using Code = SessionKeyCode;

// The text is "d" for D and ";" for any other code, so the helper suits just the two draw keys.
// The event time stays at its default unless a test sets it.
SessionKey key(Code code, SessionModifiers modifiers = {}, bool autoRepeat = false) {
  return SessionKey{code, modifiers, code == Code::d ? "d" : ";", autoRepeat};
}

// The bindings capture `this`, so a fixture must stay where it was built; a copy would share a
// session that still writes into the first object.
struct DrawFixture {
  platform::FakeClock clock;
  platform::ManualExecutor main{clock};
  // Both flags are read through bindings when the session asks, so a test changes the answer by
  // assigning them midway.
  bool typeMode = false;
  bool bareCamera = true;
  int pushes = 0;
  int pops = 0;
  std::vector<float> opacities;
  std::vector<float> widths;
  int layerCalls = 0;
  std::vector<zeph::Layer> lastLayers;
  std::shared_ptr<DrawSession> session;

  DrawFixture() {
    DrawSession::Bindings b;
    b.onLayer = [this](const InkLayers& layers) {
      ++layerCalls;
      lastLayers = layers.zephLayers();
    };
    b.onOpacity = [this](float o) { opacities.push_back(o); };
    b.onWidthScale = [this](float w) { widths.push_back(w); };
    b.isTypeModeActive = [this] { return typeMode; };
    b.isBareCameraBackground = [this] { return bareCamera; };
    b.pushPenCursor = [this] { ++pushes; };
    b.popCursor = [this] { ++pops; };
    session = DrawSession::create(main, clock, std::move(b));
    main.runAll();
  }
  // A press and release with no stroke between them. Both must be consumed, so this is unfit for
  // keys the session lets pass.
  void press(Code code, double holdSeconds) {
    EXPECT_TRUE(session->handleKey(key(code), true));
    clock.advanceSeconds(holdSeconds);
    EXPECT_TRUE(session->handleKey(key(code), false));
    main.runAll();
  }
  void stroke() {
    auto& c = session->controller();
    c.pointerBegan({100, 100});
    c.pointerMoved({400, 300});
    c.pointerMoved({700, 500});
    c.pointerEnded();
    main.runAll();
  }
  // A committed stroke drawn while D is held for `holdSeconds`.
  void pressWithStroke(Code code, double holdSeconds) {
    session->handleKey(key(code), true);
    stroke();
    clock.advanceSeconds(holdSeconds);
    session->handleKey(key(code), false);
    main.runAll();
  }
};

// The second press decides: the fade is checked before that key is released. The gap runs from the
// first release, so in the first row the two presses lie 0.24 + 0.3 = 0.54 s apart and still
// clear. The rows bracket both limits: 0.24 s is a tap and 0.25 s is not, a 0.3 s gap counts and
// 0.35 s does not.
TEST(DrawSession, DoubleTapTiming) {
  struct Case {
    const char* name;
    double firstHold;
    double gap;
    Code second;
    bool clears;
  };
  const std::vector<Case> cases = {
      {"0.24 s tap, 0.3 s gap", 0.24, 0.3, Code::d, true},
      {"0.25 s hold is no tap", 0.25, 0.3, Code::d, false},
      {"0.35 s gap is too late", 0.24, 0.35, Code::d, false},
      {"D then ; is no double tap", 0.1, 0.1, Code::semicolon, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DrawFixture f;
    f.pressWithStroke(Code::d, 0.5); // some ink to clear
    ASSERT_EQ(f.session->controller().committedStrokeCount(), 1);
    f.press(Code::d, c.firstHold);
    f.clock.advanceSeconds(c.gap);
    f.session->handleKey(key(c.second), true);
    EXPECT_EQ(f.session->isClearFading(), c.clears);
    EXPECT_TRUE(f.session->isDrawModeActive());
    f.session->handleKey(key(c.second), false);
  }
}

// A release handed on late (the key filter holds releases back for a moment)
// is timed when the key went up: a 0.24 s tap handed on at 0.265 s is a tap.
TEST(DrawSession, TapsAreTimedWhenTheKeysMovedNotWhenTheyWereHandedOn) {
  struct Case {
    const char* name;
    double firstHold;  // when the key went up, after its press
    double handedOnAt; // when the release reached the session
    bool clears;
  };
  // In the second row, timing by delivery would give 0.25 s, which is no tap; timing by the stamp
  // gives 0.225 s, which is one.
  const Case cases[] = {
      {"0.24 s tap handed on at 0.265 s", 0.24, 0.265, true},
      {"0.225 s tap handed on at 0.25 s", 0.225, 0.25, true},
      {"0.25 s hold handed on at once", 0.25, 0.25, false},
      {"0.26 s hold handed on at 0.285 s", 0.26, 0.285, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrawFixture f;
    f.pressWithStroke(Code::d, 0.5);
    SessionKey down = key(Code::d);
    down.occurredAtNs = f.clock.nowNanoseconds();
    ASSERT_TRUE(f.session->handleKey(down, true));
    SessionKey up = key(Code::d);
    // The release is stamped relative to the press, while the clock moves on to the delivery time:
    // in the first row the stamp lies 240,000,000 ns after the press and the clock 265,000,000 ns.
    up.occurredAtNs = *down.occurredAtNs + static_cast<int64_t>(c.firstHold * 1e9);
    f.clock.advanceSeconds(c.handedOnAt);
    ASSERT_TRUE(f.session->handleKey(up, false));
    f.main.runAll();
    // Counted from the stamped release, the gap is at most 0.025 + 0.05 = 0.075 s, well within
    // what a double tap allows, so the hold alone decides each row.
    f.clock.advanceSeconds(0.05);
    SessionKey again = key(Code::d);
    again.occurredAtNs = f.clock.nowNanoseconds();
    f.session->handleKey(again, true);
    EXPECT_EQ(f.session->isClearFading(), c.clears);
  }
}

// A 0.1 s hold and a 0.1 s gap would otherwise make a double tap, so the committed stroke alone
// rules it out.
TEST(DrawSession, APressThatCommitsAStrokeIsNoTap) {
  DrawFixture f;
  f.pressWithStroke(Code::d, 0.1);
  f.clock.advanceSeconds(0.1);
  f.session->handleKey(key(Code::d), true);
  EXPECT_FALSE(f.session->isClearFading());
}

TEST(DrawSession, ClearFadeEasesOutThenClears) {
  DrawFixture f;
  f.pressWithStroke(Code::d, 0.5);
  EXPECT_TRUE(f.session->hasDrawings());
  f.press(Code::d, 0.1);
  f.clock.advanceSeconds(0.1);
  f.opacities.clear();
  f.widths.clear();
  f.session->handleKey(key(Code::d), true);
  ASSERT_TRUE(f.session->isClearFading());
  // The first value, full opacity, arrives within handleKey itself, before the executor runs.
  EXPECT_EQ(f.opacities, std::vector<float>{1.0f});
  for (int i = 0; i < 30; ++i) {
    f.main.advance(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(f.session->isClearFading());
  EXPECT_EQ(f.session->controller().committedStrokeCount(), 0);
  // Keeps the size() - 2 lookups below in range and apart from the first value.
  ASSERT_GE(f.opacities.size(), 3u);
  EXPECT_EQ(f.opacities.back(), 1.0f);
  EXPECT_EQ(f.widths.back(), 1.0f);
  // Just before the end: ink gone and strokes thinned to a quarter.
  EXPECT_EQ(f.opacities[f.opacities.size() - 2], 0.0f);
  EXPECT_FLOAT_EQ(f.widths[f.widths.size() - 2], 0.25f);
  f.main.runAll();
  EXPECT_FALSE(f.session->hasDrawings());
}

TEST(DrawSession, DoubleTapWithoutInkClearsAtOnceAndCompleteNowEndsAFade) {
  DrawFixture f;
  f.press(Code::d, 0.1);
  f.clock.advanceSeconds(0.1);
  f.session->handleKey(key(Code::d), true);
  // With nothing to fade, the double tap sends one reset of opacity and width instead of starting
  // a fade.
  EXPECT_FALSE(f.session->isClearFading());
  EXPECT_EQ(f.opacities, std::vector<float>{1.0f});
  EXPECT_EQ(f.widths, std::vector<float>{1.0f});
  f.session->handleKey(key(Code::d), false);

  f.session->completeClearFadeNow(); // nothing running: nothing happens
  EXPECT_EQ(f.opacities.size(), 1u);

  // One second separates the next press from the tap just released, so the two cannot form a
  // double tap.
  f.clock.advanceSeconds(1);
  f.pressWithStroke(Code::d, 0.5);
  f.press(Code::d, 0.1);
  f.session->handleKey(key(Code::d), true);
  ASSERT_TRUE(f.session->isClearFading());
  f.session->completeClearFadeNow();
  EXPECT_FALSE(f.session->isClearFading());
  EXPECT_EQ(f.session->controller().committedStrokeCount(), 0);
  EXPECT_EQ(f.opacities.back(), 1.0f);
}

TEST(DrawSession, HeldKeyWithRepeatsAndTheOtherKeysRelease) {
  DrawFixture f;
  EXPECT_TRUE(f.session->handleKey(key(Code::d), true));
  // X11 repeats: release/press pairs marked as repeats are consumed, ignored.
  for (int i = 0; i < 5; ++i) {
    f.clock.advanceSeconds(0.03);
    EXPECT_TRUE(f.session->handleKey(key(Code::d, {}, true), false));
    EXPECT_TRUE(f.session->handleKey(key(Code::d, {}, true), true));
    EXPECT_TRUE(f.session->isDrawModeActive());
  }
  // The repeats never read as a tap, so a later press does not clear.
  f.pressWithStroke(Code::semicolon, 0.1);
  EXPECT_FALSE(f.session->isDrawModeActive()); // ; released while D is held
  // D is still down and keeps repeating; its repeats are consumed but must not reopen the draw
  // mode that the other key's release closed.
  EXPECT_TRUE(f.session->handleKey(key(Code::d, {}, true), true));
  EXPECT_FALSE(f.session->isDrawModeActive());
  // The second key joined the open hold, so the cursor was pushed and popped once for both.
  EXPECT_EQ(f.pushes, 1);
  EXPECT_EQ(f.pops, 1);
}

TEST(DrawSession, KeysThatPass) {
  // The flags stand in the order Shift, Ctrl, Alt, Meta. Shift leaves a draw key working; each of
  // the other three alone lets it pass.
  const SessionModifiers shift{true, false, false, false};
  DrawFixture f;
  EXPECT_TRUE(f.session->handleKey(key(Code::d, shift), true));
  EXPECT_TRUE(f.session->isDrawModeActive());
  f.session->handleKey(key(Code::d, shift), false);
  for (const SessionModifiers m : {SessionModifiers{false, true, false, false}, SessionModifiers{false, false, true, false},
                                   SessionModifiers{false, false, false, true}}) {
    EXPECT_FALSE(f.session->handleKey(key(Code::d, m), true));
  }
  EXPECT_FALSE(f.session->handleKey(SessionKey{Code::a, {}, "a", false}, true));
  f.typeMode = true;
  EXPECT_FALSE(f.session->handleKey(key(Code::d), true));
  EXPECT_FALSE(f.session->isDrawModeActive());
}

TEST(DrawSession, CursorPushedOncePerHoldAndStrokesCameraLockedOverBareCamera) {
  DrawFixture f;
  for (int i = 0; i < 3; ++i) {
    f.press(Code::d, 0.5);
  }
  EXPECT_EQ(f.pushes, 3);
  EXPECT_EQ(f.pops, 3);
  f.pressWithStroke(Code::d, 0.5);
  const auto lockedLayers = [&] {
    int n = 0;
    for (const auto& layer : f.lastLayers) {
      n += layer.id.find(DrawController::cameraLockedLayerIDSuffix) != std::string::npos;
    }
    return n;
  };
  EXPECT_EQ(lockedLayers(), 1);
  f.bareCamera = false; // a slide is shown: new strokes move with it
  // Removes the locked stroke, which would otherwise still be counted below.
  f.session->controller().clearAll();
  f.pressWithStroke(Code::d, 0.5);
  EXPECT_EQ(lockedLayers(), 0);
  EXPECT_FALSE(f.lastLayers.empty());
}

TEST(DrawSession, AutoUnwriteStartsTheLifecycleLoopWhichStopsWhenInkIsGone) {
  DrawFixture f;
  f.pressWithStroke(Code::d, 0.5);
  f.main.advance(std::chrono::seconds(10)); // a loop started by the stroke ticks; ink dwells
  EXPECT_EQ(f.session->controller().committedStrokeCount(), 1);
  f.session->setAutoUnwriteEnabled(true);
  f.pressWithStroke(Code::d, 0.5);
  EXPECT_TRUE(f.session->isLifecycleRunning());
  // The bound of 1000 × 17 ms = 17 s makes a loop that does not stop fail the test rather than
  // hang it.
  for (int i = 0; i < 1000 && f.session->isLifecycleRunning(); ++i) {
    f.main.advance(std::chrono::milliseconds(17));
  }
  EXPECT_EQ(f.session->controller().committedStrokeCount(), 0);
  EXPECT_FALSE(f.session->isLifecycleRunning());
}

// The real filter and the real pen cursor over a window.
TEST(DrawSession, KeysThroughTheFilterSetThePenCursor) {
  testing::offscreenGui();
  platform::FakeClock clock;
  platform::ManualExecutor main{clock};
  DrawSession::Bindings b;
  b.pushPenCursor = pushPenCursor;
  b.popCursor = popPenCursor;
  auto session = DrawSession::create(main, clock, std::move(b));
  SessionKeyFilter filter;
  filter.addHandler([&](const SessionKey& k, bool pressed) { return session->handleKey(k, pressed); });
  qApp->installEventFilter(&filter);
  QWindow window;
  window.resize(100, 100);
  window.show();
  QTest::keyPress(&window, Qt::Key_D);
  EXPECT_TRUE(session->isDrawModeActive());
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->hotSpot(), QPoint(6, 6));
  QTest::keyRelease(&window, Qt::Key_D);
  // The filter hands the release on from a timer in real time, which the fake clock does not move.
  ASSERT_TRUE(testing::settleKeyReleases(filter));
  EXPECT_FALSE(session->isDrawModeActive());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  qApp->removeEventFilter(&filter);
}

} // namespace
} // namespace lanternfly::sessions
