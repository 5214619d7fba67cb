// The panels row over a real live deck and on-deck source (images decoded
// by the slide engine, work delivered through a manual executor): which
// panel shows, what each says, and what its buttons do; and, inside the main
// view with the other controls, that clicking them leaves the keys with it.
#include <gtest/gtest.h>

#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <fstream>
#include <thread>

#include "Lanternfly/MainWindow/Model/LiveDeckClearing.h"
#include "Lanternfly/MainWindow/Model/InkPaletteModel.h"
#include "Lanternfly/MainWindow/Qt/InkPaletteWidget.h"
#include "Lanternfly/MainWindow/Qt/MainViewWidget.h"
#include "Lanternfly/MainWindow/Qt/PanelsRowWidget.h"
#include "Lanternfly/MainWindow/Qt/SlideFilmstripWidget.h"
#include "Lanternfly/MainWindow/Qt/TopBarWidget.h"
#include "Lanternfly/MainWindow/Qt/SlideView.h"
#include "Lanternfly/MainWindow/Qt/tests/ViewsOffscreen.h"
#include "Lanternfly/Slides/BundleFlipOverrides.h"
#include "Lanternfly/Slides/OnDeckSource.h"
#include "Lanternfly/Slides/SlideDeck.h"
#include "analytics/LanternflyAnalytics.h"
#include "analytics/StrideMetrics.h"
#include "analytics/tests/RecordingHttpSession.h"
#include "platform/lifecycle/ApplicationLifecycle.h"
#include "platform/settings/Settings.h"
#include "shared/Motion/AppearanceDriver.h"

namespace lanternfly::mainwindow {
namespace {

using namespace testing;

// A temporary directory removed with everything in it.
struct TemporaryDirectory {
  // mkdtemp replaces the six X characters in place, so the template must be a writable string
  // rather than a literal. The returned pointer refers to that same local buffer, and the
  // assignment to path copies it before the buffer goes.
  TemporaryDirectory() {
    std::string templ = (std::filesystem::temp_directory_path() / "lanternfly-panels-XXXXXX").string();
    path = ::mkdtemp(templ.data());
  }
  ~TemporaryDirectory() {
    // The error_code overload reports a failed removal instead of throwing, since an exception
    // leaving a destructor would end the whole test run.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

// Fixture that puts a shown panels row over a real deck and on-deck source. Work for the main
// thread waits in the manual executor until a test runs it, and the row's callbacks are reduced to
// two counters and a flag that tests can read.
class PanelsRowTest : public ::testing::Test {
protected:
  PanelsRowTest() {
    // Qt needs its application object before the first widget is constructed, so this comes ahead
    // of everything else.
    viewsApp();
    settings = std::make_unique<platform::Settings>(dir / "settings.json");
    StrideMetrics::Environment environment;
    environment.applicationSupport = [root = dir / "data"] { return root; };
    environment.session = std::make_shared<lanternfly::testing::RecordingHttpSession>();
    environment.lifecycle = &lifecycle;
    environment.output = [](std::string_view) {};
    metrics = StrideMetrics::create(environment);
    analytics = std::make_unique<LanternflyAnalytics>(*settings, *metrics);
    deck = std::make_unique<SlideDeck>(main, *settings, *analytics, [] { return std::nullopt; });
    onDeck = std::make_unique<OnDeckSource>(main);
    flips = std::make_unique<BundleFlipOverrides>(*settings);
    // The environment holds raw pointers and lambdas that capture this, so whatever it points at
    // has to outlive the row. The member order and the destructor both see to that.
    PanelsEnvironment env{deck.get(), onDeck.get(), &driver, flips.get(), &main,
                          [this] { ++goLives; }, [this] { ++windowPicks; },
                          [this](bool visible) { slideVisible = visible; }};
    row = std::make_unique<PanelsRowWidget>(env);
    row->resize(640, 110);
    row->show();
  }

  ~PanelsRowTest() override {
    // The row goes first because it points into both sources; then the sources go, and only then
    // does the wait run, when neither can start anything more. The wait also comes before the
    // members are destroyed, so pending metrics work still finds the lifecycle and the data
    // directory.
    row.reset();
    onDeck.reset();
    deck.reset();
    metrics->waitForPendingWork();
  }

  std::filesystem::path image(const std::string& name) {
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 220));
    const auto path = dir / name;
    // No format is passed, so Qt picks the encoder from the suffix of the name; a name without a
    // known picture suffix would write nothing.
    picture.save(QString::fromStdString(path.string()));
    return path;
  }

  // Runs the engine's answers (decoded on worker queues) until `done`.
  bool settle(const std::function<bool()>& done) {
    // The limit is in real time because decoding runs on real threads, while the executor's own
    // clock moves only when a test advances it. The deadline is looked at only on a pass that
    // found nothing to run, and a false result lets the caller's ASSERT_TRUE stop the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (main.runAll() == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
  }

  // Searches the row's whole subtree by object name and gives null when there is no match. It goes
  // through row, so it cannot be used once a test has released the row to another owner.
  template <class T> T* part(const char* name) const { return row->findChild<T*>(QString::fromLatin1(name)); }

  // Members are built in this order and destroyed in reverse. The directory comes first so that
  // dir can copy its path and so that it is removed after everything that may still write there;
  // main likewise precedes the driver, which takes its clock.
  TemporaryDirectory temporary;
  const std::filesystem::path dir = temporary.path;
  platform::ManualExecutor main;
  platform::ApplicationLifecycle lifecycle;
  std::unique_ptr<platform::Settings> settings;
  std::unique_ptr<StrideMetrics> metrics;
  std::unique_ptr<LanternflyAnalytics> analytics;
  AppearanceDriver driver{OverlayTransform{{0.3f, 0.2f}, 0.36f, 1.0f}, 0.25, main.clock()};
  std::unique_ptr<SlideDeck> deck;
  std::unique_ptr<OnDeckSource> onDeck;
  std::unique_ptr<BundleFlipOverrides> flips;
  std::unique_ptr<PanelsRowWidget> row;
  int goLives = 0;
  int windowPicks = 0;
  bool slideVisible = false;
};

TEST_F(PanelsRowTest, EmptyStateThenOnDeckThenBackOnClear) {
  EXPECT_EQ(row->shownPanel(), PanelKind::empty);
  auto* card = part<DropHereCard>("dropHereCard");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->toolTip(), QString::fromUtf8("Choose a PDF or image\u2026"));
  EXPECT_FALSE(part<QLabel>("loadFailure")->isVisible());
  row->setDropTargeted(true);
  EXPECT_TRUE(card->isDropTargeted());
  // Read straight after the change, before the event loop has run the animation; a border that
  // jumped would already be at 1.0 here.
  EXPECT_LT(card->dropTargetBlend(), 0.5) << "the border eases to solid accent";
  EXPECT_TRUE(processEventsUntil([&] { return card->dropTargetBlend() == 1.0; }));
  keepScreenshot(*row, "panels-empty-drop-targeted");
  row->setDropTargeted(false);
  QTest::mouseClick(part<QPushButton>("shareWindowButton"), Qt::LeftButton);
  EXPECT_EQ(windowPicks, 1);

  // The name does two jobs: its length strains the card's layout, and its upper-case suffix checks
  // that file types are matched without regard to case.
  row->routeChosenFile(image("Quarterly results with a rather long name.PNG"), false);
  ASSERT_TRUE(settle([&] { return onDeck->source() != nullptr && onDeck->currentTexture() != nullptr; }));
  EXPECT_EQ(row->shownPanel(), PanelKind::onDeck);
  EXPECT_EQ(deck->source(), nullptr) << "without Shift the file goes on deck";
  auto* goLive = part<QPushButton>("goLiveButton");
  EXPECT_EQ(goLive->toolTip(), "Cut On Deck to Live (G)");
  // The fixture's callback just counts, so nothing is really cut to live and the picture is still
  // on deck for the checks below.
  QTest::mouseClick(goLive, Qt::LeftButton);
  EXPECT_EQ(goLives, 1);
  auto* thumbnail = row->onDeckPanel()->findChild<SlideView*>();
  ASSERT_NE(thumbnail, nullptr);
  EXPECT_NE(thumbnail->image(), nullptr);
  EXPECT_FALSE(thumbnail->isFlippedVertically()) << "an image is never flipped";
  keepScreenshot(*row, "panels-on-deck");

  QTest::mouseClick(part<QToolButton>("clearOnDeck"), Qt::LeftButton);
  EXPECT_EQ(onDeck->source(), nullptr);
  EXPECT_EQ(row->shownPanel(), PanelKind::empty);
}

TEST_F(PanelsRowTest, ShiftSendsItLiveAndClearLiveEmptiesTheDeckAfterTheFade) {
  row->routeChosenFile(image("photo.png"), true);
  ASSERT_TRUE(settle([&] { return deck->source() != nullptr && deck->currentTexture() != nullptr; }));
  EXPECT_EQ(row->shownPanel(), PanelKind::live);
  EXPECT_EQ(part<QLabel>("liveStatus")->text(), "Slide 1 of 1");
  EXPECT_FALSE(part<QToolButton>("previousSlide")->isEnabled());
  EXPECT_FALSE(part<QToolButton>("nextSlide")->isEnabled());
  auto* windowButton = part<QPushButton>("windowShareButton");
  EXPECT_EQ(windowButton->text(), QString::fromUtf8("Choose window\u2026"));
  EXPECT_EQ(windowButton->toolTip(), "Capture a window for a live share");
  keepScreenshot(*row, "panels-live");

  // A duration of zero puts the slide at visibility 0 at once, so the last check can tell a
  // restored target from one that was never changed.
  driver.setTransformTarget(OverlayTransform{{0.3f, 0.2f}, 0.36f, 0.0f}, 0.0); // the slide was hidden
  QTest::mouseClick(part<QToolButton>("clearLive"), Qt::LeftButton);
  // The two steps fall on either side of the driver's 0.25: at 0.2 the source is still live, and
  // at 0.2 + 0.08 = 0.28 it is gone.
  main.advanceSeconds(0.2);
  EXPECT_EQ(row->shownPanel(), PanelKind::live) << "still fading";
  main.advanceSeconds(0.08);
  EXPECT_EQ(deck->source(), nullptr);
  EXPECT_EQ(row->shownPanel(), PanelKind::empty);
  EXPECT_TRUE(slideVisible);
  EXPECT_EQ(driver.currentTarget().visibility, 1.0f) << "the next live source shows";
}

// A file that cannot be opened is named, with the reason, under whichever
// panel shows: with something live as much as in the empty state.
TEST_F(PanelsRowTest, AFileThatCannotBeOpenedIsNamedUnderWhicheverPanelShows) {
  {
    // Each stream is a temporary that closes at the end of its statement, so the contents are on
    // disk before a file is routed. The second statement writes nothing and leaves a file of zero
    // bytes.
    std::ofstream(dir / "broken.pdf") << "%PDF-1.4 not really a document";
    std::ofstream(dir / "empty.pdf");
    std::ofstream(dir / "junk.png") << "\x89PNG\r\n\x1a\n and then nothing a decoder can use";
  }
  auto* failure = part<QLabel>("loadFailure");
  ASSERT_NE(failure, nullptr);
  EXPECT_FALSE(failure->isVisible());
  // This file is never created, yet the message is about its type, so the name alone is enough to
  // refuse it.
  row->routeChosenFile(dir / "notes.txt", true);
  EXPECT_TRUE(failure->isVisible());
  EXPECT_EQ(failure->text(), "Could not open notes.txt: Lanternfly opens PDF documents, pictures and USD models.");
  row->routeChosenFile(dir / "broken.pdf", true);
  EXPECT_EQ(row->shownPanel(), PanelKind::empty);
  EXPECT_EQ(failure->text().toStdString(), *deck->loadError()) << "the newest failure shows";
  keepScreenshot(*row, "panels-load-error");

  row->routeChosenFile(image("photo.png"), true);
  ASSERT_TRUE(settle([&] { return deck->currentTexture() != nullptr; }));
  EXPECT_FALSE(failure->isVisible()) << "a load that worked clears it";
  EXPECT_EQ(row->shownPanel(), PanelKind::live);
  struct Case {
    const char* file;
    bool shift;
    const char* says;
  } cases[] = {
      {"junk.png", false, "Could not open junk.png: the picture is damaged and cannot be shown."},
      {"empty.pdf", true, "Could not open empty.pdf: the file is empty."},
  };
  // One case goes on deck and the other goes live, so a failure on either route must leave the
  // live panel up. Each text is checked without settling, which means the failure has to be
  // reported before routeChosenFile returns.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    row->routeChosenFile(dir / c.file, c.shift);
    EXPECT_EQ(row->shownPanel(), PanelKind::live) << "what is live stays";
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->text().toStdString(), c.says);
  }
  keepScreenshot(*row, "panels-live-load-error");
}

// Clicking any button of the main view leaves the keyboard with the view:
// the arrows and Space pressed after the click reach its shortcuts, not the
// button (which would move the focus on or press itself again).
TEST_F(PanelsRowTest, KeysAfterAClickOnAnyControlReachTheMainView) {
  InkPaletteModel inkModel(*settings);
  MainViewWidget host;
  std::vector<ShortcutKeyPress> keys;
  host.setKeyHandler([&](const ShortcutKeyPress& press) {
    keys.push_back(press);
    return true;
  });
  auto* filmstrip = new SlideFilmstripWidget([](int) {});
  filmstrip->setDeckState(5, 0, {});
  host.setOverlay(PreviewOverlay::filmstrip, filmstrip);
  host.setGuideButton(new GuideButton([] {}));
  host.setInkRow(new InkPaletteWidget(inkModel, [] { return InkTargets{}; }));
  host.setInkRowVisible(true);
  // The host takes the row over, which leaves the fixture's pointer null and its reset in the
  // destructor without effect. The host is local to the test, so the row is still destroyed before
  // the deck and on-deck source it points at.
  host.setPanels(row.release());
  host.resize(900, 1000);
  host.show();
  host.activateWindow();
  ASSERT_TRUE(processEventsUntil([&] { return host.hasFocus(); }));

  auto press = [&](Qt::Key key, const char* text) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
    // Sent to the window and not to the host widget, so Qt passes the key to whichever widget has
    // the focus. Sent to the host directly, it would arrive even if a button had taken the
    // keyboard.
    QApplication::sendEvent(host.windowHandle(), &event);
  };
  auto clickThenKeys = [&](QAbstractButton* control, const char* name) {
    SCOPED_TRACE(name);
    // A failed ASSERT inside a lambda returns from the lambda alone, so the remaining controls are
    // still tried; the trace says which one failed.
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isVisible() && control->isEnabled());
    keys.clear();
    QTest::mouseClick(control, Qt::LeftButton);
    press(Qt::Key_Right, "");
    press(Qt::Key_Space, " ");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].key, ShortcutKeyPress::Key::right);
    EXPECT_EQ(keys[1].text, " ");
    EXPECT_TRUE(host.hasFocus());
  };
  auto find = [&](const char* name) { return host.findChild<QAbstractButton*>(QString::fromLatin1(name)); };

  ASSERT_EQ(filmstrip->cells().size(), 5u);
  clickThenKeys(filmstrip->cells()[2], "filmstrip thumbnail");
  clickThenKeys(host.findChild<GuideButton*>(), "guide button");
  clickThenKeys(host.findChild<InkPaletteWidget*>()->swatches()[3], "ink swatch");
  clickThenKeys(find("shareWindowButton"), "Share a window");

  onDeck->loadImage(image("queued.png"));
  // The button is looked up afresh on each pass, because a loaded texture does not by itself show
  // that the row has switched to the panel holding the button.
  ASSERT_TRUE(settle([&] { return onDeck->currentTexture() != nullptr && find("goLiveButton"); }));
  clickThenKeys(find("goLiveButton"), "Go Live");
  clickThenKeys(find("clearOnDeck"), "clear the queue");

  deck->loadImage(image("live.png"));
  ASSERT_TRUE(settle([&] { return deck->currentTexture() != nullptr && find("windowShareButton"); }));
  clickThenKeys(find("windowShareButton"), "Choose window");
  // Every other button of the view takes the keyboard only by Tab.
  for (QAbstractButton* button : host.findChildren<QAbstractButton*>()) {
    // Tests the click bit by itself: StrongFocus and WheelFocus both contain it and fail, while
    // TabFocus and NoFocus pass.
    EXPECT_FALSE(button->focusPolicy() & Qt::ClickFocus) << button->objectName().toStdString();
  }
}

} // namespace
} // namespace lanternfly::mainwindow
