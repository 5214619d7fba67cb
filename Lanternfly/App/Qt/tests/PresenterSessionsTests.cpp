// The presenter sessions as the window hooks them in: real key events on the
// window through the application-wide filter, mouse drags in the preview,
// the caption drawn on the sessions' own queue, and a fake pump receiving
// what they produce.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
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
void mouse(QWidget* widget, QEvent::Type type, QPoint at) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

// Lets the key filter hand on the releases it holds back for a repeat pair.
void settleReleases() {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(sessions::SessionKeyFilter::repeatPairWindowMs + 35);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
}

std::vector<std::vector<double>> firstStrokePoints(const std::vector<zeph::Layer>& layers) {
  if (layers.empty()) return {};
  const auto& drawing = std::get<zeph::DrawingContent>(layers.front().content);
  return drawing.strokes.empty() ? std::vector<std::vector<double>>{} : drawing.strokes.front().points;
}

TEST(PresenterSessions, CaptionInkAndFingerpaintReachThePumpFromTheWindow) {
  testing::offscreenApp();
  platform::FakeClock clock(1'000'000'000'000);
  platform::ManualExecutor main(clock);
  testing::FakePump pump;
  PresenterSessions sessions(PresenterSessions::Environment{main, clock, pump, {}, {}});
  std::vector<bool> demands;
  sessions.setOnPoseDemandChanged([&](bool d) { demands.push_back(d); });
  QWidget preview;
  preview.resize(320, 240); // the picture is 320 x 180, 30 px from the top
  preview.show();
  SessionsHook hook(sessions, &preview, nullptr);
  QWindow* window = preview.windowHandle();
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

  // D held: a drag in the preview's picture lays a stroke in canvas pixels.
  mouse(&preview, QEvent::MouseButtonPress, {80, 120});
  EXPECT_TRUE(firstStrokePoints(pump.drawingLayers).empty()) << "no ink outside draw mode";
  mouse(&preview, QEvent::MouseButtonRelease, {80, 120});
  key(window, QEvent::KeyPress, Qt::Key_D, {}, "d");
  EXPECT_TRUE(sessions.isDrawModeActive());
  mouse(&preview, QEvent::MouseButtonPress, {80, 120});
  mouse(&preview, QEvent::MouseMove, {160, 165});
  mouse(&preview, QEvent::MouseButtonRelease, {160, 165});
  key(window, QEvent::KeyRelease, Qt::Key_D, {}, "d");
  settleReleases();
  main.runAll();
  const auto points = firstStrokePoints(pump.drawingLayers);
  ASSERT_GE(points.size(), 2u);
  EXPECT_EQ(points.front(), (std::vector<double>{480, 540}));
  EXPECT_EQ(points.back(), (std::vector<double>{960, 810}));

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
  EXPECT_EQ(sessions.drawSession().controller().committedStrokeCount(), 2);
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
