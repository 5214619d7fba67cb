// The presenter sessions as the window hooks them in: real key events on the
// window through the application-wide filter, the caption drawn on the
// sessions' own queue, and a fake pump receiving what they produce. (Mouse
// ink goes through the live preview: MainWindowTests.)

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <thread>

#include "Lanternfly/Sessions/SessionKeyFilter.h"

#include "Lanternfly/App/Model/PresenterSessions.h"
#include "Lanternfly/App/Model/tests/AppFakes.h"
#include "Lanternfly/App/Qt/SessionsHook.h"
#include "Lanternfly/App/Qt/tests/OffscreenApp.h"
#include "Lanternfly/Sessions/DrawSession.h"
#include "Lanternfly/Sessions/FingerpaintSession.h"
#include "Lanternfly/Sessions/TypeSession.h"

namespace lanternfly::app {
namespace {

// Key and mouse events as the window system delivers them: keys to the
// window, through the application's filters; mouse to the widget.
void key(QWindow* window, QEvent::Type type, int code, Qt::KeyboardModifiers modifiers = {}, QString text = {}) {
  QKeyEvent event(type, code, modifiers, text);
  QCoreApplication::sendEvent(window, &event);
}
void click(QWindow* window, int code, QString text = {}) {
  key(window, QEvent::KeyPress, code, {}, text);
  key(window, QEvent::KeyRelease, code, {}, text);
}
// Lets the key filter hand on the releases it holds back for a repeat pair.
void settleReleases() {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(sessions::SessionKeyFilter::repeatPairWindowMs + 35);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

TEST(PresenterSessions, CaptionDrawModeAndFingerpaintFollowTheWindowsKeys) {
  testing::offscreenApp();
  platform::FakeClock clock(1'000'000'000'000);
  platform::ManualExecutor main(clock);
  testing::FakePump pump;
  PresenterSessions sessions(PresenterSessions::Environment{main, clock, pump, {}, {}});
  std::vector<bool> demands;
  sessions.setOnPoseDemandChanged([&](bool d) { demands.push_back(d); });
  QWidget widget;
  widget.show();
  SessionsHook hook(sessions, nullptr);
  QWindow* window = widget.windowHandle();
  ASSERT_NE(window, nullptr);

  // T, then a caption: drawn off the main thread, installed on it.
  click(window, Qt::Key_T, "t");
  EXPECT_TRUE(sessions.typeSession().isModeActive());
  click(window, Qt::Key_H, "H");
  click(window, Qt::Key_I, "i");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((pump.captions.empty() || !pump.captions.back()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    main.runAll();
  }
  ASSERT_FALSE(pump.captions.empty());
  EXPECT_TRUE(pump.captions.back());
  click(window, Qt::Key_Escape);
  EXPECT_FALSE(sessions.typeSession().isModeActive());

  // D held: draw mode, for as long as the key is down.
  key(window, QEvent::KeyPress, Qt::Key_D, {}, "d");
  EXPECT_TRUE(sessions.drawSession().isDrawModeActive());
  key(window, QEvent::KeyRelease, Qt::Key_D, {}, "d");
  settleReleases();
  EXPECT_FALSE(sessions.drawSession().isDrawModeActive());

  // Ctrl alone arms Fingerpaint, which asks for poses and paints with D.
  key(window, QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  main.advance(sessions::FingerpaintSession::armDelay);
  EXPECT_EQ(demands, std::vector<bool>{true});
  key(window, QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier, "\x04");
  sessions.handleFingerpaintSample(FingerpaintSample{{0.25, 0.75}, true, {}});
  key(window, QEvent::KeyRelease, Qt::Key_D, Qt::ControlModifier, "\x04");
  key(window, QEvent::KeyRelease, Qt::Key_Control);
  settleReleases();
  EXPECT_EQ(demands, (std::vector<bool>{true, false}));
  EXPECT_EQ(sessions.drawSession().controller().committedStrokeCount(), 1);
}

// The palette's pick colours the next strokes and the caption; the pointing
// hint the main view installs is the one Fingerpaint calls.
TEST(PresenterSessions, ThePalettesInkAndThePointingHintReachTheSessions) {
  testing::offscreenApp();
  platform::FakeClock clock(1'000'000'000'000);
  platform::ManualExecutor main(clock);
  testing::FakePump pump;
  PresenterSessions sessions(PresenterSessions::Environment{main, clock, pump, {}, {}});
  sessions.setInkColor(InkColor::red);
  EXPECT_EQ(sessions.drawSession().controller().strokeColor(), std::string(InkColor(InkColor::red).hex()));
  EXPECT_EQ(sessions.typeSession().foregroundColor(), InkColor(InkColor::red).color());
  int hints = 0;
  sessions.setOnPointingHint([&] { ++hints; });
  ASSERT_TRUE(sessions.fingerpaintSession().onPointingHint);
  sessions.fingerpaintSession().onPointingHint();
  EXPECT_EQ(hints, 1);
}

} // namespace
} // namespace lanternfly::app
