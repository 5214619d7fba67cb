// The window picker's widgets on the offscreen platform over a provider the
// test answers, and once under a private Xvfb with the real X11 backend:
// pick a window with Return and the on-deck source starts capturing it.
// With LF_SCREENSHOT_DIR set they save what they drew as PNG files.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "Lanternfly/MainWindow/Qt/WindowPickerRows.h"
#include "Lanternfly/MainWindow/Qt/tests/ViewsOffscreen.h"
#include "Lanternfly/MainWindow/Qt/WindowPickerDialog.h"
#include "Lanternfly/Slides/OnDeckSource.h"
#include "platform/capture/FakeScreenCaptureBackend.h"
#include "platform/capture/XcbScreenCaptureBackend.h"
#include "platform/capture/tests/WindowMaker.h"
#include "platform/capture/tests/XvfbServer.h"
#include "platform/settings/MemorySettingsStorage.h"

namespace lanternfly {
namespace {

using Model = WindowPickerModel;
using Result = WindowPickerProvider::ContentResult;
using RowID = WindowPickerView::RowID;
using platform::CaptureApplication;
using platform::CaptureRect;

// Has to run before the first widget is built, since Qt needs a QApplication for that.
QApplication& app() { return mainwindow::testing::viewsApp(); }

// Runs both queues in turn, because a handled Qt event may post to the executor and that work may
// in turn cause Qt events. Four rounds bound it, and it does not wait for other threads or for
// time to pass. Without an executor it handles Qt events only.
void settle(platform::ManualExecutor* main = nullptr) {
  for (int i = 0; i < 4; ++i) {
    QApplication::processEvents();
    if (main != nullptr) {
      main->runAll();
    }
  }
}

// Does nothing when the variable is unset or empty, so an ordinary run writes no files.
void screenshot(QWidget& widget, const char* name) {
  const QByteArray dir = qgetenv("LF_SCREENSHOT_DIR");
  if (!dir.isEmpty()) {
    widget.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
  }
}

// Keeps each callback instead of answering it, so a test decides when and with what a load ends.
// The callbacks stay in the order of the requests: the first load is answers[0], and a refresh
// adds answers[1].
class FakeProvider final : public WindowPickerProvider {
public:
  std::vector<std::function<void(ContentResult)>> answers;
  std::vector<WindowThumbnailLoader::Store> stores;
  // The time limit is ignored. A timeout happens here only when a test answers with the TimedOut
  // kind.
  void currentContent(std::chrono::nanoseconds, std::function<void(ContentResult)> done) override {
    answers.push_back(std::move(done));
  }
  void loadThumbnails(const std::vector<WindowPickerView::DisplayEntry>&,
                      const std::vector<WindowPickerView::WindowEntry>&, WindowThumbnailLoader::Store store) override {
    stores.push_back(std::move(store));
  }
  void cancelThumbnails() override {}
};

// Both text fields get the same name and the number never changes, so only the name tells two
// applications apart.
CaptureApplication application(const std::string& name) { return {name, name, 4242}; }

// Builds a result with predictable ids: displays count from 1 and stand side by side, windows
// count from 100. For example, content(1, 3) gives display 1, windows 100 and 101 of "Browser" and
// window 102 of "Editor". The titles contain markup and an ampersand to show whether the picker
// escapes them.
Result content(int displays, int windows) {
  Result r;
  for (int i = 0; i < displays; ++i) {
    r.displays.push_back({static_cast<uint32_t>(i + 1), CaptureRect{1920.0 * i, 0, 1920, 1080}});
  }
  for (int i = 0; i < windows; ++i) {
    r.windows.push_back({static_cast<uint32_t>(100 + i), "Notes <b>" + std::to_string(i) + "</b> & more",
                         application(i < 2 ? "Browser" : "Editor"), CaptureRect{0, 0, 1280, 800}, 0, true});
  }
  r.excludingApplications = {application("Lanternfly")};
  return r;
}

// A shown picker with all it depends on. The order of the members matters: the model is given the
// provider and the flips by reference, and its callbacks write to selections and cancels, so these
// are declared before it.
struct Picker {
  platform::Settings settings{std::make_unique<platform::MemorySettingsStorage>()};
  BundleFlipOverrides flips{settings};
  FakeProvider provider;
  std::vector<Model::Selection> selections;
  int cancels = 0;
  Model model{provider, flips, [this](const Model::Selection& s) { selections.push_back(s); }, [this] { ++cancels; }};
  std::unique_ptr<WindowPickerDialog> view;
  Picker() {
    // The members are already built when this body runs, but none of them is a widget. The dialog
    // is, so the application has to exist first.
    app();
    view = std::make_unique<WindowPickerDialog>(model);
    view->show();
    settle();
  }
  // The dialog was built on the model, so it goes before the members are torn down.
  ~Picker() { view.reset(); }
  QString panel() const { return view->panel() ? view->panel()->objectName() : QString(); }
  // Finds the section headings by their text, and each matching label adds one.
  int headers() const {
    int n = 0;
    for (auto* label : view->findChildren<QLabel*>()) {
      n += label->text() == "SCREENS" || label->text() == "WINDOWS";
    }
    return n;
  }
  // Returns null when no row has that id, so callers assert on the result before using it.
  PickerRow* row(RowID id) const {
    for (PickerRow* r : view->rows()) {
      if (r->rowID() == id) return r;
    }
    return nullptr;
  }
};

// Shares by Return alone, without clicking a row, which shows what the picker selects by itself:
// the first display if there is one, otherwise the first window.
TEST(WindowPickerDialog, ListsTheEntriesAndReturnSharesTheSelection) {
  struct Case {
    int displays, windows;
    const char* panel;
    int headers;
    const char* share;
    bool shareEnabled;
  };
  // The three cases are displays with windows, windows only, and nothing. Headings appear only
  // when there are two sections to tell apart, so the windows-only case expects none.
  for (const Case c : {Case{2, 3, "listPanel", 2, "Share Screen", true}, Case{0, 3, "listPanel", 0, "Share Window", true},
                       Case{0, 0, "emptyPanel", 0, "Share Window", false}}) {
    SCOPED_TRACE(::testing::Message() << c.displays << " displays, " << c.windows << " windows");
    // Each case gets a new picker, so answers[0] and selections[0] belong to that case.
    Picker p;
    EXPECT_EQ(p.panel(), "loadingPanel");
    EXPECT_FALSE(p.view->refreshButton()->isEnabled());
    ASSERT_EQ(p.provider.answers.size(), 1u) << "the first load starts when the picker shows";
    p.provider.answers[0](content(c.displays, c.windows));
    settle();
    screenshot(*p.view, c.displays ? "picker-list" : c.windows ? "picker-windows" : "picker-empty");
    EXPECT_EQ(p.panel(), c.panel);
    EXPECT_EQ(p.headers(), c.headers);
    EXPECT_EQ(p.view->rows().size(), size_t(c.displays + c.windows));
    EXPECT_EQ(p.view->shareButton()->text(), c.share);
    EXPECT_EQ(p.view->shareButton()->isEnabled(), c.shareEnabled);
    EXPECT_EQ(p.view->size(), QSize(520, 540));

    QTest::keyClick(p.view.get(), Qt::Key_Return);
    settle();
    if (!c.shareEnabled) {
      EXPECT_TRUE(p.selections.empty()) << "Return does nothing while Share is disabled";
      // Nothing was shared, so the checks on selections[0] below have no element to read.
      continue;
    }
    ASSERT_EQ(p.selections.size(), 1u);
    if (c.displays) {
      EXPECT_EQ(p.selections[0].kind, Model::Selection::Kind::display);
      // The excluded applications in content() do not depend on the counts, so an empty content
      // gives the same list to compare with.
      EXPECT_EQ(p.selections[0].excluding, content(0, 0).excludingApplications);
    } else {
      EXPECT_EQ(p.selections[0].window.windowID, 100u);
    }
  }
}

// Takes one picker through loading, timeout, unavailable and list, pressing Escape in each. The
// cancel callback only counts, so the dialog stays up and the count rises by one per state, from 1
// to 4.
TEST(WindowPickerDialog, PanelsForFailuresAndEscapeCancelsInEveryState) {
  Picker p;
  QTest::keyClick(p.view.get(), Qt::Key_Escape);
  EXPECT_EQ(p.cancels, 1) << "while loading";

  Result timedOut;
  timedOut.kind = Result::Kind::TimedOut;
  p.provider.answers[0](timedOut);
  settle();
  EXPECT_EQ(p.panel(), "errorPanel");
  auto details = p.view->panel()->findChildren<QLabel*>("panelDetail");
  ASSERT_EQ(details.size(), 1);
  EXPECT_EQ(details[0]->text().toStdString(), Model::timeoutMessage);
  // Plain text format keeps markup in a message from being interpreted.
  EXPECT_EQ(details[0]->textFormat(), Qt::PlainText);
  QTest::keyClick(p.view.get(), Qt::Key_Escape);
  EXPECT_EQ(p.cancels, 2);

  ASSERT_TRUE(p.view->refreshButton()->isEnabled());
  QTest::mouseClick(p.view->refreshButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(p.panel(), "loadingPanel");
  // Refresh asks the provider again, so the second load has its own callback at index 1.
  ASSERT_EQ(p.provider.answers.size(), 2u);

  Result unavailable;
  unavailable.kind = Result::Kind::PermissionDenied;
  unavailable.error = platform::CaptureError{platform::CaptureError::Kind::PermissionDenied,
                                             "this is a Wayland session"};
  p.provider.answers[1](unavailable);
  settle();
  screenshot(*p.view, "picker-unavailable");
  EXPECT_EQ(p.panel(), "unavailablePanel");
  details = p.view->panel()->findChildren<QLabel*>("panelDetail");
  ASSERT_EQ(details.size(), 2);
  // The error's own text comes first and the general instructions second.
  EXPECT_EQ(details[0]->text(), "this is a Wayland session");
  EXPECT_EQ(details[1]->text().toStdString(), Model::unavailableHowTo);
  EXPECT_TRUE(p.view->panel()->findChildren<QPushButton*>().isEmpty()) << "nothing to open or copy";
  QTest::keyClick(p.view.get(), Qt::Key_Escape);
  EXPECT_EQ(p.cancels, 3);

  QTest::mouseClick(p.view->refreshButton(), Qt::LeftButton);
  // There is no settle() after the click, so this index relies on the refresh button asking the
  // provider before mouseClick() returns.
  p.provider.answers[2](content(1, 1));
  settle();
  QTest::keyClick(p.view.get(), Qt::Key_Escape);
  EXPECT_EQ(p.cancels, 4);
  EXPECT_TRUE(p.selections.empty());
}

// Covers what a row does under the mouse: a single click selects, a double click shares, and
// hovering offers the flip control once a thumbnail is there.
TEST(WindowPickerDialog, RowsSelectDoubleClickAndFlip) {
  Picker p;
  p.provider.answers[0](content(1, 3));
  settle();
  auto* display = p.row(RowID::display(1));
  // The cast gives null both for a missing row and for a row of another type, and the assertion
  // below catches either.
  auto* browser = dynamic_cast<WindowRowView*>(p.row(RowID::window(100)));
  auto* browser2 = dynamic_cast<WindowRowView*>(p.row(RowID::window(101)));
  ASSERT_TRUE(display && browser && browser2);
  EXPECT_TRUE(display->isSelected());
  // The tooltip is rich text because of its qt tag, so titles from other programs have to be
  // escaped. The title "Notes <b>0</b> & more" must come out with its brackets and ampersand as
  // entities.
  EXPECT_EQ(display->toolTip(), "<qt>Share screen 1 (1920 \u00d7 1080)</qt>");
  EXPECT_EQ(browser->toolTip(), "<qt>Browser. Notes &lt;b&gt;0&lt;/b&gt; &amp; more</qt>") << "outside text stays text";

  // The selected row is drawn with the accent fill; the others are not.
  const QImage selected = display->grab().toImage();
  const QImage plain = browser->grab().toImage();
  // Samples a point four pixels in from the right edge at half height, in one selected and one
  // unselected row.
  EXPECT_NE(selected.pixelColor(display->width() - 4, display->height() / 2),
            plain.pixelColor(browser->width() - 4, browser->height() / 2));

  QTest::mouseClick(browser2, Qt::LeftButton);
  EXPECT_EQ(p.model.selectedRowID(), RowID::window(101));
  EXPECT_EQ(p.view->shareButton()->text(), "Share Window");
  // Moves the selection away from the windows first, so the double click must share the row under
  // it and not what was selected before.
  QTest::mouseClick(display, Qt::LeftButton);
  QTest::mouseDClick(browser, Qt::LeftButton);
  ASSERT_EQ(p.selections.size(), 1u) << "a double click shares its own row";
  EXPECT_EQ(p.selections[0].window.windowID, 100u);

  // No thumbnail: the placeholder, and no flip control even while hovered.
  p.model.pointerEntered(RowID::window(100));
  settle();
  EXPECT_FALSE(browser->flipButton()->isVisible());
  // Thumbnails are delivered by row id through the callback the provider kept. Window 101 gets one
  // too but is not hovered, which shows that a thumbnail alone does not bring up the flip control.
  p.provider.stores[0](RowID::window(100), platform::makeImage(192, 120));
  p.provider.stores[0](RowID::window(101), platform::makeImage(192, 120));
  settle();
  EXPECT_TRUE(browser->flipButton()->isVisible());
  EXPECT_TRUE(browser->isFlipVisible());
  EXPECT_FALSE(browser2->isFlipVisible()) << "only the hovered row";
  // Lets the fade run its full length, with 60 ms to spare, before the button is clicked.
  QTest::qWait(WindowRowView::kFlipFadeMs + 60);
  QTest::mouseClick(browser->flipButton(), Qt::LeftButton);
  settle();
  // Windows 0 and 1 belong to "Browser" and window 2 to "Editor". The flip is kept per
  // application, so one click changes the first two and leaves the third.
  EXPECT_TRUE(p.model.isFlipped(p.model.state().windows[0]));
  EXPECT_TRUE(p.model.isFlipped(p.model.state().windows[1])) << "every window of that application";
  EXPECT_FALSE(p.model.isFlipped(p.model.state().windows[2]));
  screenshot(*p.view, "picker-rows");
}

// Follows the hand-off from pickWindow() to the chosen target, with the presenter creating and
// removing the dialog. A second round ends in Cancel.
TEST(WindowPickerDialog, ThePresenterShowsAFreshPickerAndAPickGoesOnDeck) {
  app();
  platform::ManualExecutor main;
  platform::Settings settings{std::make_unique<platform::MemorySettingsStorage>()};
  BundleFlipOverrides flips{settings};
  // Points at the provider made last, which the presenter's side owns. It is good only while that
  // picker exists.
  FakeProvider* provider = nullptr;
  std::vector<WindowPickerHandOff::Target> made;
  WindowPickerHandOff handOff(
      main,
      [&](const WindowPickerHandOff::Target& target) -> std::shared_ptr<CaptureSlideSource> {
        // Records the target and returns no source, so the test sees what would be captured
        // without starting a capture.
        made.push_back(target);
        return nullptr;
      },
      [](std::shared_ptr<CaptureSlideSource>) {});
  QWidget window;
  window.resize(960, 700);
  window.show();
  WindowPickerPresenter presenter(&window, handOff, flips, [&] {
    auto p = std::make_unique<FakeProvider>();
    provider = p.get();
    return p;
  });
  EXPECT_FALSE(presenter.view());
  handOff.pickWindow();
  settle(&main);
  ASSERT_TRUE(presenter.view());
  EXPECT_TRUE(presenter.view()->isVisible());
  provider->answers[0](content(0, 2));
  settle(&main);
  QTest::mouseClick(presenter.view()->shareButton(), Qt::LeftButton);
  settle(&main);
  EXPECT_FALSE(handOff.isPickingWindow.get());
  EXPECT_FALSE(presenter.view()) << "taken down";
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].window.windowID, 100u);

  handOff.pickWindow();
  settle(&main);
  ASSERT_TRUE(presenter.view());
  EXPECT_EQ(presenter.view()->panel()->objectName(), "loadingPanel") << "a fresh picker";
  QTest::mouseClick(presenter.view()->cancelButton(), Qt::LeftButton);
  settle(&main);
  EXPECT_FALSE(presenter.view());
  // Cancel asks for no source, so the count stays at the one from the first round.
  EXPECT_EQ(made.size(), 1u);
}

// The real X11 backend: two windows of another process are listed; picking
// one with Return starts its capture on deck.
TEST(WindowPickerOnX11, ReturnOnAPickedWindowStartsItsCaptureOnDeck) {
  app();
  auto xvfb = testing::XvfbServer::start();
  if (!xvfb) {
    // A machine without Xvfb skips the test instead of failing it.
    GTEST_SKIP() << "Xvfb is not installed or did not start";
  }
  auto other = testing::WindowMakerProcess::spawn(xvfb->display());
  ASSERT_TRUE(other);
  other->create({.x = 10, .y = 10, .width = 400, .height = 300, .rgb = 0x3366cc, .wmClass = "Slides",
                 .title = "Quarterly review"});
  // Only this window's id is kept, as it is the one to pick. It starts at x 450 and the other ends
  // at 10 + 400 = 410, so neither covers the other.
  const uint32_t notes = other->create(
      {.x = 450, .y = 10, .width = 300, .height = 240, .rgb = 0xcc6633, .wmClass = "Notes", .title = "Speaker notes"});
  // Shared by the provider that lists the windows and the source that captures the chosen one.
  auto backend = std::make_shared<platform::XcbScreenCaptureBackend>(xvfb->display());

  platform::ManualExecutor main;
  platform::Settings settings{std::make_unique<platform::MemorySettingsStorage>()};
  BundleFlipOverrides flips{settings};
  OnDeckSource onDeck(main);
  WindowPickerHandOff handOff(
      main,
      [&](const WindowPickerHandOff::Target& target) {
        return std::make_shared<WindowCaptureSlideSource>(target, backend, main);
      },
      [&](std::shared_ptr<CaptureSlideSource> capture) { onDeck.loadWindowCapture(std::move(capture)); });
  QWidget window;
  window.show();
  auto presenter = std::make_unique<WindowPickerPresenter>(&window, handOff, flips, [&] {
    return std::make_unique<CaptureWindowPickerProvider>(backend, main);
  });
  // Polls until the condition holds or 20 seconds have passed, then returns the condition's final
  // value. Each round has to run the manual executor, which does nothing by itself, and the short
  // sleep gives the other process and the capture threads time to work.
  auto waitFor = [&](const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000) {
      settle(&main);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  handOff.pickWindow();
  ASSERT_TRUE(waitFor([&] { return presenter->view() && presenter->view()->panel()->objectName() == "listPanel"; }));
  WindowPickerDialog& view = *presenter->view();
  PickerRow* notesRow = nullptr;
  for (PickerRow* row : view.rows()) {
    if (row->rowID() == RowID::window(notes)) {
      notesRow = row;
    }
  }
  ASSERT_TRUE(notesRow) << "the other process's window is listed";
  EXPECT_EQ(std::count_if(view.rows().begin(), view.rows().end(),
                          [](PickerRow* row) { return row->rowID().kind == RowID::Kind::Window; }),
            2)
      << "the two windows of the other process";
  // The row is grabbed anew in each round, until a point inside the thumbnail shows the window's
  // own fill colour, 0xcc6633.
  EXPECT_TRUE(waitFor([&] { return notesRow->grab().toImage().pixelColor(8 + 48, 6 + 30) == QColor(0xcc, 0x66, 0x33); }))
      << "its thumbnail arrives";
  screenshot(view, "picker-x11");
  QTest::mouseClick(notesRow, Qt::LeftButton);
  QTest::keyClick(&view, Qt::Key_Return);
  EXPECT_TRUE(waitFor([&] { return onDeck.sourceKind() == OnDeckSource::Kind::liveCapture && onDeck.source(); }))
      << "the capture went on deck";
  // A borrowed pointer: the on-deck source still owns the capture.
  auto* capture = dynamic_cast<WindowCaptureSlideSource*>(onDeck.source().get());
  ASSERT_TRUE(capture);
  ASSERT_TRUE(capture->window());
  EXPECT_EQ(capture->window()->windowID, notes);
  EXPECT_TRUE(capture->isRunning());
  EXPECT_FALSE(presenter->view());
  presenter.reset();
  // The capture stops on its own queue and answers on `main`: wait until it
  // has let go, so nothing outlives the executor.
  std::weak_ptr<SlideSource> released = onDeck.source();
  // The raw pointer keeps nothing alive and would dangle after clear(). Only the weak pointer is
  // used from here on, and it expires when the last owner lets go.
  capture = nullptr;
  onDeck.clear();
  EXPECT_TRUE(waitFor([&] { return released.expired(); }));
}

} // namespace
} // namespace lanternfly
