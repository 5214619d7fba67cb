/*
 * Checks how holding Ctrl arms fingerpainting and how the D key then turns fingertip samples into
 * ink. The fixture joins a session to a draw controller, moves time by hand and records pose
 * demands, hints and layers. Key events decide whether the mode is armed and the brush down;
 * samples pass a smoothing filter and add points only while both hold. One test checks that
 * filter's arithmetic alone, and the last sends window events, auto-repeats included, through the
 * key filter.
 */
#include "Lanternfly/Sessions/FingerpaintSession.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWindow>

#include "Lanternfly/Sessions/SessionKeyFilter.h"
#include "Lanternfly/Sessions/tests/OffscreenGui.h"

namespace lanternfly::sessions {
namespace {

using Code = SessionKeyCode;
constexpr SessionModifiers none{};
constexpr SessionModifiers ctrl{false, true, false, false};
constexpr SessionModifiers shift{true, false, false, false};
constexpr SessionModifiers ctrlShift{true, true, false, false};

struct FingerpaintFixture {
  platform::FakeClock clock{1'000'000'000'000};
  platform::ManualExecutor main{clock};
  // The session draws into this controller, so it stands above the session and is destroyed after
  // the fixture's hold on it. Sample positions scale to the 1920 × 1080 viewport.
  DrawController controller{zeph::DrawingViewport{1920, 1080}, "lyr_draw_session", "#FFFFFFE6", 16.0, clock};
  bool typeMode = false;
  std::vector<bool> demands;
  int hints = 0;
  std::vector<zeph::Layer> lastLayers;
  std::shared_ptr<FingerpaintSession> session;

  FingerpaintFixture() {
    controller.setOnLayerUpdate([this](const InkLayers& layers) { lastLayers = layers.zephLayers(); });
    session = FingerpaintSession::create(main, clock, controller, [this] { return typeMode; });
    session->onPoseDemandChanged = [this](bool d) { demands.push_back(d); };
    session->onPointingHint = [this] { ++hints; };
  }
  // A key as the toolkit reports it: a modifier's own flag is set on its
  // press and cleared on its release.
  bool key(Code code, bool pressed, SessionModifiers held = none, bool autoRepeat = false) {
    return session->handleKey(SessionKey{code, held, "", autoRepeat}, pressed);
  }
  void wait(std::chrono::milliseconds ms) { main.advance(ms); }
  // A failed ASSERT leaves only this helper, not the calling test.
  void arm() {
    key(Code::control, true, ctrl);
    wait(FingerpaintSession::armDelay);
    ASSERT_TRUE(session->isModeActive());
  }
  // The clock moves on by one 60 Hz frame after the sample, so the next one has a time step to
  // filter with. The executor is not run, so work queued by a sample waits until the test runs it.
  void sample(double x, double y, bool pointing = false) {
    session->handleSample(FingerpaintSample{{x, y}, pointing, {}});
    clock.advanceNanoseconds(16'666'667);
  }
  // Copies the strokes, the one still being drawn included; without a layer the list is empty.
  std::vector<zeph::Stroke> strokes() const {
    auto layer = controller.currentLayer();
    return layer ? std::get<zeph::DrawingContent>(layer->content).strokes : std::vector<zeph::Stroke>{};
  }
};

TEST(FingerpaintSession, ArmingFollowsALoneCtrl) {
  struct Step {
    Code code;
    bool pressed;
    SessionModifiers held; // as the event reports them
    int waitMs;
    bool armed; // after the wait
    bool autoRepeat = false;
  };
  struct Script {
    const char* name;
    std::vector<Step> steps;
  };
  // The first script pins the delay at 150 ms: still unarmed after 149 ms, armed 1 ms later. The
  // second shows that another key cancels the pending arm for good: 500 ms more with Ctrl still
  // held do not arm.
  const Script scripts[] = {
      {"Ctrl alone arms after the delay, release disarms",
       {{Code::control, true, ctrl, 149, false}, {Code::other, false, none, 1, true}, {Code::control, false, none, 0, false}}},
      {"Ctrl+C is a shortcut",
       {{Code::control, true, ctrl, 50, false}, {Code::c, true, ctrl, 0, false}, {Code::c, false, ctrl, 500, false}}},
      {"Shift then Ctrl does not arm", {{Code::shift, true, shift, 0, false}, {Code::control, true, ctrlShift, 500, false}}},
      {"Shift added before the delay cancels it",
       {{Code::control, true, ctrl, 100, false}, {Code::shift, true, ctrlShift, 500, false}}},
      {"Shift after arming keeps it armed; Ctrl's release with Shift held disarms",
       {{Code::control, true, ctrl, 150, true},
        {Code::shift, true, ctrlShift, 0, true},
        {Code::shift, false, ctrl, 500, true},
        {Code::shift, true, ctrlShift, 0, true},
        {Code::control, false, shift, 0, false}}},
      {"D under Ctrl arms at once", {{Code::control, true, ctrl, 20, false}, {Code::d, true, ctrl, 0, true}}},
      {"Ctrl's auto-repeat pairs change nothing",
       {{Code::control, true, ctrl, 150, true},
        {Code::control, false, ctrl, 0, true, true},
        {Code::control, true, ctrl, 0, true, true}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    FingerpaintFixture f;
    for (size_t i = 0; i < script.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = script.steps[i];
      // A step with Code::other sends no key and serves only as a wait.
      if (s.code != Code::other) {
        f.key(s.code, s.pressed, s.held, s.autoRepeat);
      }
      f.wait(std::chrono::milliseconds(s.waitMs));
      EXPECT_EQ(f.session->isModeActive(), s.armed);
      EXPECT_EQ(f.controller.isModeActive(), s.armed);
    }
  }
}

TEST(FingerpaintSession, PoseDemandAndTypeMode) {
  FingerpaintFixture f;
  f.arm();
  EXPECT_EQ(f.demands, std::vector<bool>{true});
  f.typeMode = true;
  // Ctrl is now up, but the session has ignored that, so the mode stays on until the Shift event
  // below arrives without the Ctrl flag.
  f.key(Code::control, false, none);
  EXPECT_TRUE(f.session->isModeActive()) << "type mode ignores Ctrl's release";
  f.typeMode = false;
  f.key(Code::shift, true, shift);
  EXPECT_FALSE(f.session->isModeActive()) << "the next modifier change outside type mode disarms";
  EXPECT_EQ(f.demands, (std::vector<bool>{true, false}));

  f.typeMode = true;
  f.key(Code::control, true, ctrl);
  f.wait(std::chrono::milliseconds(500));
  EXPECT_FALSE(f.session->isModeActive()) << "no arming while a caption is typed";

  f.typeMode = false;
  // The Ctrl press above came during type mode and armed nothing; a fresh release and press start
  // the delay anew.
  f.key(Code::control, false, none);
  f.key(Code::control, true, ctrl); // the arm is scheduled...
  f.typeMode = true;                // ...and a caption starts within the delay
  f.wait(std::chrono::milliseconds(500));
  EXPECT_FALSE(f.session->isModeActive()) << "the delayed arm re-checks type mode";
}

TEST(FingerpaintSession, BrushDrawsTheSmoothedFingertipIntoCameraLockedInk) {
  FingerpaintFixture f;
  // Samples while disarmed only advance the filter.
  f.sample(0.9, 0.9);
  f.arm();
  EXPECT_TRUE(f.key(Code::d, true));
  f.sample(0.25, 0.75); // first after arming: unfiltered
  ASSERT_EQ(f.strokes().size(), 1u);
  // Positions run from 0 to 1 with y pointing up: x is 0.25 × 1920 = 480 and y is (1 - 0.75) ×
  // 1080 = 270. The exact match shows that the earlier sample at 0.9 has no pull on the first
  // point.
  EXPECT_EQ(f.strokes()[0].points[0], (std::vector<double>{480, 270}));
  EXPECT_NE(f.lastLayers.at(0).id.find("#cameralocked"), std::string::npos);
  f.sample(0.5, 0.25);
  // The same position again: the smoothed point keeps moving toward x = 0.5 × 1920 = 960, so the
  // third point lies beyond the second.
  f.sample(0.5, 0.25);
  const auto points = f.strokes()[0].points;
  ASSERT_EQ(points.size(), 3u);
  EXPECT_GT(points[1][0], 480);
  EXPECT_LT(points[1][0], 960) << "smoothed toward the new position";
  EXPECT_GT(points[2][0], points[1][0]);
  EXPECT_TRUE(f.key(Code::d, true, none, true)) << "repeats are taken";
  EXPECT_TRUE(f.key(Code::d, false, none, true));
  EXPECT_EQ(f.controller.committedStrokeCount(), 0) << "a repeat's release does not lift the brush";
  EXPECT_TRUE(f.key(Code::d, false));
  EXPECT_EQ(f.controller.committedStrokeCount(), 1);
  f.sample(0.1, 0.1);
  EXPECT_EQ(f.strokes().size(), 1u) << "the brush is up";
}

TEST(FingerpaintSession, BrushUpWithoutASampleAndDisarmingMidStroke) {
  FingerpaintFixture f;
  EXPECT_FALSE(f.key(Code::d, true)) << "D before Ctrl goes to the draw session";
  EXPECT_FALSE(f.key(Code::d, false));
  f.arm();
  // Pressing D opens no stroke by itself; that takes a sample. Lifting the brush without one
  // leaves nothing to commit.
  EXPECT_TRUE(f.key(Code::d, true, ctrl));
  EXPECT_TRUE(f.key(Code::d, false, ctrl));
  EXPECT_TRUE(f.strokes().empty());
  EXPECT_EQ(f.controller.committedStrokeCount(), 0);

  f.key(Code::d, true, ctrl);
  f.sample(0.5, 0.5);
  f.sample(0.6, 0.5);
  f.key(Code::control, false, none);
  EXPECT_EQ(f.controller.committedStrokeCount(), 1) << "the open stroke is committed before draw mode ends";
  EXPECT_FALSE(f.controller.isModeActive());
}

TEST(FingerpaintSession, HintFiresOnceForAPointingFingertipWhileArmed) {
  FingerpaintFixture f;
  // Neither pointing while disarmed nor a fingertip that does not point while armed may raise the
  // hint.
  f.sample(0.5, 0.5, true);
  f.arm();
  f.sample(0.5, 0.5, false);
  f.main.runAll();
  EXPECT_EQ(f.hints, 0);
  f.sample(0.5, 0.5, true);
  EXPECT_EQ(f.hints, 0) << "moved to the main thread";
  f.main.runAll();
  EXPECT_EQ(f.hints, 1);
  f.key(Code::control, false, none);
  f.arm();
  f.sample(0.5, 0.5, true);
  f.main.runAll();
  EXPECT_EQ(f.hints, 1);
}

TEST(FingerpaintSession, OneEuroStep) {
  FingerpaintSession::OneEuroFilter filter;
  EXPECT_EQ(filter.step(0.3, 0.5), 0.3) << "the first value passes unchanged";
  // The expected value is worked out here apart from the filter. A zero, negative or NaN time step
  // is taken as 1/60 s, which gives aD ≈ 0.0948, dxHat ≈ 0.569, fc ≈ 1.398 and a ≈ 0.128; going
  // from 0.3 to 0.4 then yields about 0.3128.
  const double te = 1.0 / 60.0;
  const double aD = 1.0 / (1.0 + (1.0 / (2 * M_PI)) / te);
  const double dxHat = aD * (0.4 - 0.3) / te;
  const double fc = 1.0 + 0.7 * dxHat;
  const double a = 1.0 / (1.0 + (1.0 / (2 * M_PI * fc)) / te);
  for (double dt : {0.0, -1.0, std::nan("")}) {
    FingerpaintSession::OneEuroFilter g;
    g.step(0.3, 0);
    EXPECT_NEAR(g.step(0.4, dt), a * 0.4 + (1 - a) * 0.3, 1e-12) << dt;
  }
}

TEST(FingerpaintSession, KeysThroughTheApplicationFilter) {
  testing::offscreenGui();
  FingerpaintFixture f;
  SessionKeyFilter filter;
  filter.addHandler([&](const SessionKey& k, bool pressed) { return f.session->handleKey(k, pressed); });
  qApp->installEventFilter(&filter);
  QWindow window;
  window.resize(100, 100);
  window.show();
  QTest::keyPress(&window, Qt::Key_Control);
  // The arm delay runs on the manual executor, whereas the filter holds releases back in real time
  // and needs settleKeyReleases.
  f.wait(FingerpaintSession::armDelay);
  EXPECT_TRUE(f.session->isModeActive());
  QTest::keyPress(&window, Qt::Key_D, Qt::ControlModifier);
  f.sample(0.25, 0.75);
  // X11 auto-repeat of the held D and Ctrl: release/press pairs of one
  // timestamp, marked as repeats or (when the toolkit read the release
  // before its press arrived) not.
  for (bool marked : {true, false}) {
    // Two keys, each marked and unmarked, make four pairs. Release and press follow each other at
    // once, so the filter sees the matching press before it hands a held-back release on.
    for (int qtKey : {int(Qt::Key_D), int(Qt::Key_Control)}) {
      const QString text = qtKey == Qt::Key_D ? "d" : "";
      QKeyEvent up(QEvent::KeyRelease, qtKey, Qt::ControlModifier, text, marked);
      QKeyEvent down(QEvent::KeyPress, qtKey, Qt::ControlModifier, text, marked);
      up.setTimestamp(5000);
      down.setTimestamp(5000);
      QGuiApplication::sendEvent(&window, &up);
      QGuiApplication::sendEvent(&window, &down);
    }
  }
  ASSERT_TRUE(testing::settleKeyReleases(filter));
  f.sample(0.3, 0.75);
  EXPECT_TRUE(f.session->isModeActive());
  ASSERT_EQ(f.strokes().size(), 1u);
  // Two points in one stroke rule out both failures: a lifted brush would have dropped the second
  // sample, and a brush lifted and put down again would have started a second stroke.
  EXPECT_EQ(f.strokes()[0].points.size(), 2u) << "the stroke goes on";
  EXPECT_EQ(f.controller.committedStrokeCount(), 0);
  QTest::keyRelease(&window, Qt::Key_D, Qt::ControlModifier);
  QTest::keyRelease(&window, Qt::Key_Control);
  EXPECT_TRUE(f.session->isModeActive()) << "releases wait for a pair's press";
  ASSERT_TRUE(testing::settleKeyReleases(filter));
  EXPECT_FALSE(f.session->isModeActive());
  EXPECT_EQ(f.controller.committedStrokeCount(), 1);
  qApp->removeEventFilter(&filter);
}

} // namespace
} // namespace lanternfly::sessions
