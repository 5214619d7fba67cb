// The picker's logic over a provider whose answers and thumbnails the test
// releases: panels, preselection, the Share label, sharing, double clicks,
// hover, late answers and thumbnails of an earlier load, and the row texts.

#include <gtest/gtest.h>

#include "Lanternfly/Slides/WindowPickerModel.h"
#include "platform/settings/MemorySettingsStorage.h"

namespace lanternfly {
namespace {

using Model = WindowPickerModel;
using Kind = Model::LoadState::Kind;
using RowID = WindowPickerView::RowID;
using Result = WindowPickerProvider::ContentResult;
using platform::CaptureApplication;
using platform::CaptureDisplay;
using platform::CaptureRect;
using platform::CaptureWindow;

// Nothing is answered on its own: a call parks its callback in a vector and the test fires it
// later by index, in the order the requests came. Entries stay in the vectors, so an old request
// can be answered after a newer one, or a second time.
class FakeProvider final : public WindowPickerProvider {
public:
  std::vector<std::function<void(ContentResult)>> contentAnswers;
  std::vector<std::chrono::nanoseconds> timeouts;
  std::vector<WindowThumbnailLoader::Store> stores;
  std::vector<size_t> thumbnailRows;
  int cancels = 0;

  void currentContent(std::chrono::nanoseconds timeout, std::function<void(ContentResult)> done) override {
    timeouts.push_back(timeout);
    contentAnswers.push_back(std::move(done));
  }
  void loadThumbnails(const std::vector<WindowPickerView::DisplayEntry>& displays,
                      const std::vector<WindowPickerView::WindowEntry>& windows,
                      WindowThumbnailLoader::Store store) override {
    stores.push_back(std::move(store));
    thumbnailRows.push_back(displays.size() + windows.size());
  }
  void cancelThumbnails() override { ++cancels; }
  std::vector<std::function<void(uint32_t, platform::ImageRef)>> iconStores;
  void loadIcons(const std::vector<WindowPickerView::WindowEntry>&,
                 std::function<void(uint32_t, platform::ImageRef)> store) override {
    iconStores.push_back(std::move(store));
  }
  // Answers the content request number `i`.
  void answer(size_t i, Result result) { contentAnswers.at(i)(std::move(result)); }
};

// The parameters come name first while the struct takes the bundle first, so the two are swapped
// here. The row texts show the name.
CaptureApplication app(const std::string& name, const std::string& bundle) { return {bundle, name, 100}; }

// Passing std::nullopt as the owner gives a window that belongs to no application, which the flip
// and row text tests rely on.
CaptureWindow window(uint32_t id, const std::string& title, std::optional<CaptureApplication> owner) {
  return {id, title, std::move(owner), CaptureRect{0, 0, 1280, 800}, 0, true};
}

// Display IDs count from 1 and window IDs from 100, so a row can be told by its number. success(2,
// 3) gives displays 1 and 2 side by side at x 0 and 1920, and windows 100 to 102 titled "Doc 0" to
// "Doc 2". The result's kind keeps its default.
Result success(int displays, int windows) {
  Result r;
  for (int i = 0; i < displays; ++i) {
    r.displays.push_back({static_cast<uint32_t>(i + 1), CaptureRect{1920.0 * i, 0, 1920, 1080}});
  }
  for (int i = 0; i < windows; ++i) {
    r.windows.push_back(window(static_cast<uint32_t>(100 + i), "Doc " + std::to_string(i), app("Editor", "Editor")));
  }
  // Filled whatever the counts are, so success(0, 0) can serve as the expected value of this list.
  r.excludingApplications = {app("Lanternfly", "lanternfly"), app("lanternfly-camd", "lanternfly-camd")};
  return r;
}

// Without a message the error stays unset, as for a timeout, where the text shown has to come from
// the model itself.
Result failure(Result::Kind kind, std::string message = {}) {
  Result r;
  r.kind = kind;
  if (!message.empty()) {
    r.error = platform::CaptureError{platform::CaptureError::Kind::Failed, std::move(message)};
  }
  return r;
}

// Members are destroyed in reverse order: the subscription first, then the model, and only then
// the provider, flips and settings that the model was built on. Keep the model after them. It sits
// in a unique_ptr so that a test can destroy it while the provider still holds its callbacks.
struct Fixture {
  platform::Settings settings{std::make_unique<platform::MemorySettingsStorage>()};
  BundleFlipOverrides flips{settings};
  FakeProvider provider;
  std::vector<Model::Selection> selections;
  int cancels = 0;
  int changes = 0;
  std::unique_ptr<Model> model = std::make_unique<Model>(
      provider, flips, [this](const Model::Selection& s) { selections.push_back(s); }, [this] { ++cancels; });
  platform::Subscription subscription = model->observe([this] { ++changes; });
};

// Follows a load from appeared() to a share. The first display is preselected, without displays
// the first window, and with neither there is no selection and Share is disabled.
TEST(WindowPickerModel, ListsScreensThenWindowsPreselectsAndShares) {
  struct Case {
    int displays, windows;
    Kind kind;
    bool screensHeader, windowsHeader;
    std::optional<RowID> preselected;
    std::string_view label;
  };
  // The windows header depends on displays being listed too: 2 displays and 3 windows show both
  // headers, 3 windows alone show none, and a single display still gets its header. With nothing
  // selected the label falls back to the window wording.
  const Case cases[] = {
      {2, 3, Kind::loaded, true, true, RowID::display(1), Model::shareScreenLabel},
      {0, 3, Kind::loaded, false, false, RowID::window(100), Model::shareWindowLabel},
      {1, 0, Kind::loaded, true, false, RowID::display(1), Model::shareScreenLabel},
      {0, 0, Kind::loaded, false, false, std::nullopt, Model::shareWindowLabel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.displays << " displays, " << c.windows << " windows");
    // A new fixture for each case, so request 0 and the count of selections start afresh.
    Fixture f;
    f.model->appeared();
    EXPECT_EQ(f.model->state().kind, Kind::loading);
    EXPECT_FALSE(f.model->isRefreshEnabled());
    // An assertion that stops the test, because the next line indexes into the vector.
    ASSERT_EQ(f.provider.timeouts.size(), 1u);
    EXPECT_EQ(f.provider.timeouts[0], std::chrono::seconds(8));
    f.provider.answer(0, success(c.displays, c.windows));
    EXPECT_EQ(f.model->state().kind, c.kind);
    EXPECT_EQ(f.model->state().displays.size(), size_t(c.displays));
    EXPECT_EQ(f.model->state().windows.size(), size_t(c.windows));
    EXPECT_EQ(f.model->showsScreensHeader(), c.screensHeader);
    EXPECT_EQ(f.model->showsWindowsHeader(), c.windowsHeader);
    EXPECT_EQ(f.model->selectedRowID(), c.preselected);
    EXPECT_EQ(f.model->isShareEnabled(), c.preselected.has_value());
    EXPECT_EQ(f.model->shareLabel(), c.label);
    EXPECT_TRUE(f.model->isRefreshEnabled());
    f.model->shareSelection();
    // The call above was made with Share disabled, so shareSelection() itself has to refuse when
    // nothing is selected.
    if (!c.preselected) {
      EXPECT_TRUE(f.selections.empty()) << "nothing to share";
      continue;
    }
    ASSERT_EQ(f.selections.size(), 1u);
    if (c.displays > 0) {
      EXPECT_EQ(f.selections[0].kind, Model::Selection::Kind::display);
      EXPECT_EQ(f.selections[0].display.displayID, 1u);
      EXPECT_EQ(f.selections[0].excluding, success(0, 0).excludingApplications) << "passed on unchanged";
    } else {
      EXPECT_EQ(f.selections[0].kind, Model::Selection::Kind::window);
      EXPECT_EQ(f.selections[0].window.windowID, 100u);
    }
  }
}

// A failed load must still leave a way out. Each case checks the panel, then refreshes into a good
// answer and finally cancels.
TEST(WindowPickerModel, FailuresShowTheirPanelsAndRefreshStartsOver) {
  struct Case {
    Result result;
    Kind kind;
    std::string message;
  };
  // A timeout brings no text, so the model puts in its own message. The other two show the
  // provider's text, and a denied permission gets a panel kind of its own instead of the general
  // error.
  const Case cases[] = {
      {failure(Result::Kind::TimedOut), Kind::error, std::string(Model::timeoutMessage)},
      {failure(Result::Kind::OtherError, "the X server went away"), Kind::error, "the X server went away"},
      {failure(Result::Kind::PermissionDenied, "this is a Wayland session"), Kind::captureUnavailable,
       "this is a Wayland session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Fixture f;
    f.model->appeared();
    f.provider.answer(0, c.result);
    EXPECT_EQ(f.model->state().kind, c.kind);
    EXPECT_EQ(f.model->state().message, c.message);
    EXPECT_FALSE(f.model->isShareEnabled());
    EXPECT_TRUE(f.model->isRefreshEnabled());
    f.model->shareSelection();
    EXPECT_TRUE(f.selections.empty());

    f.model->refresh();
    EXPECT_EQ(f.model->state().kind, Kind::loading) << "the spinner again";
    f.model->refresh(); // disabled while loading
    // One request came from appeared() and one from the first refresh. A third would mean that the
    // refresh during loading was not ignored.
    EXPECT_EQ(f.provider.contentAnswers.size(), 2u);
    f.provider.answer(1, success(1, 1));
    EXPECT_EQ(f.model->state().kind, Kind::loaded);
    f.model->cancel();
    EXPECT_EQ(f.cancels, 1);
  }
}

// Three loads run here, and index 0, 1 or 2 of contentAnswers belongs to the first, second or
// third. The stores of the first load are kept and called again after the refresh to play a loader
// that answers late.
TEST(WindowPickerModel, ARefreshClearsTheSelectionAndLateAnswersAndThumbnailsAreDropped) {
  Fixture f;
  f.model->appeared();
  f.provider.answer(0, success(1, 2));
  f.model->clickRow(RowID::window(101));
  ASSERT_EQ(f.provider.stores.size(), 1u);
  f.provider.stores[0](RowID::display(1), platform::makeImage(4, 4));
  EXPECT_EQ(f.model->thumbnailCount(), 1u);
  ASSERT_EQ(f.provider.iconStores.size(), 1u);
  // Icons are stored under the bare window ID, while thumbnails use a RowID because displays have
  // them too.
  f.provider.iconStores[0](100, platform::makeImage(32, 32));
  EXPECT_TRUE(f.model->icon(100));

  // Only the difference is checked, since earlier steps may have cancelled as well.
  const int cancelsBefore = f.provider.cancels;
  f.model->refresh();
  EXPECT_EQ(f.provider.cancels, cancelsBefore + 1) << "the earlier thumbnails stop";
  EXPECT_FALSE(f.model->selectedRowID());
  // The old thumbnails go at the refresh itself, before the new content has arrived.
  EXPECT_EQ(f.model->thumbnailCount(), 0u);
  // The first load's thumbnail loader is still answering: dropped.
  f.provider.stores[0](RowID::window(100), platform::makeImage(4, 4));
  f.provider.iconStores[0](101, platform::makeImage(32, 32));
  EXPECT_EQ(f.model->thumbnailCount(), 0u);
  EXPECT_FALSE(f.model->icon(100));
  EXPECT_FALSE(f.model->icon(101)) << "an earlier load's icon";
  f.provider.answer(1, success(0, 1));
  f.provider.answer(0, success(3, 0)); // an answer of the earlier load, late
  // The second load listed no displays and the late answer carries three, so zero shows that the
  // late one was not applied.
  EXPECT_EQ(f.model->state().displays.size(), 0u);
  // Each applied answer asks for thumbnails with a new store, and only the store of the current
  // load still reaches the model.
  ASSERT_EQ(f.provider.stores.size(), 2u);
  f.provider.stores[1](RowID::window(100), platform::makeImage(4, 4));
  EXPECT_TRUE(f.model->thumbnail(RowID::window(100)));

  // Closed before the answer: nothing is applied and no thumbnail is taken.
  f.model->refresh();
  f.model->close();
  f.provider.answer(2, success(2, 2));
  // The refresh set the state to loading and the dropped answer leaves it there. A count of two
  // stores below shows that no thumbnails were asked for either.
  EXPECT_EQ(f.model->state().kind, Kind::loading);
  EXPECT_EQ(f.provider.stores.size(), 2u);
  f.model.reset();
  // The provider's callback outlives the model, so it must notice that the model is gone before
  // touching it.
  f.provider.answer(2, success(1, 1)); // after the model is gone: nothing happens
}

// The share label follows the kind of the row clicked last, replacing the preselected display 1.
TEST(WindowPickerModel, ClicksDoubleClicksAndHover) {
  Fixture f;
  f.model->appeared();
  f.provider.answer(0, success(2, 3));
  f.model->clickRow(RowID::window(102));
  EXPECT_EQ(f.model->shareLabel(), Model::shareWindowLabel);
  f.model->clickRow(RowID::display(2));
  EXPECT_EQ(f.model->shareLabel(), Model::shareScreenLabel);

  // A double click hands its own row over, whatever is selected.
  f.model->doubleClickRow(RowID::window(101));
  ASSERT_EQ(f.selections.size(), 1u);
  EXPECT_EQ(f.selections[0].kind, Model::Selection::Kind::window);
  EXPECT_EQ(f.selections[0].window.windowID, 101u);

  // B's enter before A's leave: B stays hovered.
  f.model->pointerEntered(RowID::window(100));
  f.model->pointerEntered(RowID::window(101));
  f.model->pointerLeft(RowID::window(100));
  // Leaving a row clears the hover only when that row is still the hovered one. Here 100 is left
  // while 101 is hovered, so nothing changes; leaving 101 then clears it.
  EXPECT_EQ(f.model->hoveredRowID(), RowID::window(101));
  f.model->pointerLeft(RowID::window(101));
  EXPECT_FALSE(f.model->hoveredRowID());

  // A selection no longer listed shares nothing.
  f.model->clickRow(RowID::window(999));
  f.model->shareSelection();
  // The one selection is still that of the double click above; window 999 added none.
  EXPECT_EQ(f.selections.size(), 1u);
}

// A flip is kept for the owning application, not for the window: turning window 1 also turns
// window 2, and toggling window 2 turns both back. The Editor window stays as it was.
TEST(WindowPickerModel, FlipTurnsEveryWindowOfThatApplication) {
  Fixture f;
  f.model->appeared();
  Result r = success(0, 0);
  r.windows = {window(1, "A", app("Browser", "Browser")), window(2, "B", app("Browser", "Browser")),
               window(3, "C", app("Editor", "Editor")), window(4, "D", std::nullopt)};
  f.provider.answer(0, r);
  const auto& w = f.model->state().windows;
  const int before = f.changes;
  f.model->toggleFlip(w[0]);
  // At least one notification is required, and the exact number is left open.
  EXPECT_GT(f.changes, before) << "the rows redraw";
  EXPECT_TRUE(f.model->isFlipped(w[0]));
  EXPECT_TRUE(f.model->isFlipped(w[1]));
  EXPECT_FALSE(f.model->isFlipped(w[2]));
  f.model->toggleFlip(w[1]);
  EXPECT_FALSE(f.model->isFlipped(w[0]));
  f.model->toggleFlip(w[3]); // no owner: nothing to remember it under
  EXPECT_FALSE(f.model->isFlipped(w[3]));
  EXPECT_FALSE(Model::canFlip(w[3].window));
  EXPECT_TRUE(Model::canFlip(w[0].window));
}

TEST(WindowPickerModel, RowTexts) {
  // The ID 7 differs from the position 0 on purpose: the title counts from the position plus one,
  // giving "Screen 1", and the ID does not appear.
  const WindowPickerView::DisplayEntry display{CaptureDisplay{7, CaptureRect{0, 0, 1920, 1080}}, {}, 0};
  EXPECT_EQ(Model::displayTitle(display), "Screen 1");
  EXPECT_EQ(Model::displayTooltip(display), "Share screen 1 (1920 \u00d7 1080)");
  const WindowPickerView::WindowEntry owned{window(1, "Q3 plan", app("Slides & Co", "Slides")), "Q3 plan"};
  // Without an owner the texts say "Unknown" where the application's name would stand.
  const WindowPickerView::WindowEntry orphan{window(2, "x", std::nullopt), "x"};
  EXPECT_EQ(Model::windowTooltip(owned), "Slides & Co. Q3 plan");
  EXPECT_EQ(Model::flipTooltip(owned.window), "Flip thumbnail vertically (remembered for Slides & Co)");
  EXPECT_EQ(Model::flipAccessibilityLabel(orphan.window), "Flip thumbnail orientation for Unknown");
  EXPECT_EQ(Model::windowTooltip(orphan), "Unknown. x");
}

} // namespace
} // namespace lanternfly
