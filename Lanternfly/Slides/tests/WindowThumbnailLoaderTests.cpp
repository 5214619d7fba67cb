/*
 * Checks which rows get a thumbnail, in what order captures start and when a load finishes, first
 * with a fake backend that can hold its answers and once with a real X server under Xvfb. A test
 * starts a load, then pumps a ManualExecutor until the backend or the finish callback reaches the
 * expected state. The store callback writes images into a map keyed by row, and the checks read
 * that map together with the backend's record of started captures.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <unordered_map>

#include "Lanternfly/Slides/WindowThumbnailLoader.h"
#include "platform/capture/FakeScreenCaptureBackend.h"
#include "platform/capture/XcbScreenCaptureBackend.h"
#include "platform/capture/tests/CaptureTestSupport.h"
#include "platform/capture/tests/WindowMaker.h"
#include "platform/capture/tests/XvfbServer.h"

namespace lanternfly {
namespace {

using platform::CaptureRect;
using WindowPickerView::RowID;
using namespace std::chrono_literals;

// Runs the queued work on the test's own thread, with a pause of 1 ms between rounds, for at most
// five seconds. The condition is asked once more at the end, so success in the last round counts
// and false means that time ran out.
template <class Pred> bool pumpUntil(platform::ManualExecutor& executor, Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    executor.runAll();
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

std::vector<WindowPickerView::WindowEntry> windows(std::initializer_list<uint32_t> ids) {
  std::vector<WindowPickerView::WindowEntry> out;
  for (uint32_t id : ids) {
    out.push_back({platform::CaptureWindow{id, "t", std::nullopt, CaptureRect{0, 0, 100, 100}, 0, true}, "t"});
  }
  return out;
}

// The last field is the position in the list from 0, independent of the ID.
std::vector<WindowPickerView::DisplayEntry> displays(std::initializer_list<uint32_t> ids) {
  std::vector<WindowPickerView::DisplayEntry> out;
  int i = 0;
  for (uint32_t id : ids) {
    out.push_back({platform::CaptureDisplay{id, CaptureRect{0, 0, 1280, 800}}, {}, i++});
  }
  return out;
}

class ThumbnailLoading : public ::testing::Test {
protected:
  platform::ImageRef image() { return platform::makeImage(192, 120); }

  std::shared_ptr<platform::FakeScreenCaptureBackend> backend_ = std::make_shared<platform::FakeScreenCaptureBackend>();
  platform::ManualExecutor executor_;
  std::unordered_map<RowID, platform::ImageRef, WindowPickerView::RowIDHash> map_;
  bool finished_ = false;
  // Captures the fixture and overwrites a row that is already there. The loaders are locals of the
  // test bodies, so they are gone before the map is.
  WindowThumbnailLoader::Store store_ = [this](RowID row, platform::ImageRef image) { map_[row] = image; };
};

TEST_F(ThumbnailLoading, NothingToCaptureFinishesAtOnce) {
  WindowThumbnailLoader loader(backend_, executor_);
  loader.load({}, {}, store_, [&] { finished_ = true; });
  // The executor has not been run, so the finish call has to come from inside load() itself.
  EXPECT_TRUE(finished_);
  EXPECT_TRUE(backend_->screenshotOrder().empty());
}

// Held answers keep captures in flight long enough to count them. Of nine rows four start, and
// each answer let through makes room for one more.
TEST_F(ThumbnailLoading, AtMostFourRunDisplaysFirstAndEachImageArrivesOnItsOwn) {
  for (uint32_t id : {1u, 2u, 10u, 11u, 12u, 13u, 14u, 15u, 16u}) {
    backend_->setScreenshot(id, image());
  }
  backend_->holdAnswers(true);
  WindowThumbnailLoader loader(backend_, executor_);
  loader.load(displays({1, 2}), windows({10, 11, 12, 13, 14, 15, 16}), store_, [&] { finished_ = true; });
  ASSERT_TRUE(pumpUntil(executor_, [&] { return backend_->screenshotsInFlight() == 4; }));
  // The first four start together (so arrive in any order): the displays
  // and the first two windows.
  auto started = backend_->screenshotOrder();
  EXPECT_EQ(std::set<uint32_t>(started.begin(), started.end()), (std::set<uint32_t>{1, 2, 10, 11}));

  backend_->allowHeldScreenshots(1);
  // Both conditions are awaited together: one image has been stored, and window 12 has taken the
  // free place, bringing the count back to four.
  ASSERT_TRUE(pumpUntil(executor_, [&] { return map_.size() == 1 && backend_->screenshotsInFlight() == 4; }));
  EXPECT_EQ(backend_->screenshotOrder().size(), 5u);
  EXPECT_EQ(backend_->screenshotOrder().back(), 12u);

  // More than the eight captures left, so none of them is held again.
  backend_->allowHeldScreenshots(100);
  ASSERT_TRUE(pumpUntil(executor_, [&] { return finished_; }));
  EXPECT_EQ(map_.size(), 9u);
  EXPECT_EQ(backend_->maxScreenshotsInFlight(), 4);
  started = backend_->screenshotOrder();
  EXPECT_EQ(std::set<uint32_t>(started.begin(), started.end()),
            (std::set<uint32_t>{1, 2, 10, 11, 12, 13, 14, 15, 16}));
}

TEST_F(ThumbnailLoading, AFailedCaptureLeavesTheRowsImageAsItWas) {
  // Put in before the load to show that a failure neither replaces nor erases it. The load must
  // still finish.
  const auto old = image();
  map_[RowID::window(10)] = old;
  WindowThumbnailLoader loader(backend_, executor_);
  loader.load({}, windows({10}), store_, [&] { finished_ = true; }); // no screenshot set: it fails
  ASSERT_TRUE(pumpUntil(executor_, [&] { return finished_; }));
  EXPECT_EQ(map_[RowID::window(10)], old);
}

// Four of six captures are running at the cancel. The one answer let through afterwards is still
// stored and ends the load, although three others are held.
TEST_F(ThumbnailLoading, CancellingStopsAtTheNextAnswer) {
  for (uint32_t id : {10u, 11u, 12u, 13u, 14u, 15u}) {
    backend_->setScreenshot(id, image());
  }
  backend_->holdAnswers(true);
  WindowThumbnailLoader loader(backend_, executor_);
  loader.load({}, windows({10, 11, 12, 13, 14, 15}), store_, [&] { finished_ = true; });
  ASSERT_TRUE(pumpUntil(executor_, [&] { return backend_->screenshotsInFlight() == 4; }));
  loader.cancel();
  backend_->allowHeldScreenshots(1);
  ASSERT_TRUE(pumpUntil(executor_, [&] { return finished_; }));
  EXPECT_EQ(map_.size(), 1u);
  // Lets the three held answers go, then waits and runs the executor so that a late image would
  // have its chance to land. Four started captures mean that windows 14 and 15 were not begun.
  backend_->holdAnswers(false);
  std::this_thread::sleep_for(20ms);
  executor_.runAll();
  EXPECT_EQ(map_.size(), 1u);
  EXPECT_EQ(backend_->screenshotOrder().size(), 4u);
}

// 640 by 400 scaled by 0.3 is exactly 192 by 120, so the window's colour should fill the image.
// The pixel checked, 96 and 60, is its centre.
TEST(ThumbnailLoadingOnX11, AWindowsThumbnailIs192By120WithItsPixels) {
  auto xvfb = testing::XvfbServer::start();
  if (!xvfb) {
    GTEST_SKIP() << "Xvfb is not installed or did not start";
  }
  auto other = testing::WindowMakerProcess::spawn(xvfb->display());
  ASSERT_TRUE(other);
  const uint32_t w = other->create({.width = 640, .height = 400, .rgb = 0x3366cc});
  auto backend = std::make_shared<platform::XcbScreenCaptureBackend>(xvfb->display());
  auto content = backend->shareableContent();
  ASSERT_TRUE(content.ok());

  platform::ManualExecutor executor;
  std::unordered_map<RowID, platform::ImageRef, WindowPickerView::RowIDHash> map;
  bool finished = false;
  WindowThumbnailLoader loader(backend, executor);
  std::vector<WindowPickerView::DisplayEntry> shownDisplays;
  for (const auto& d : content.value().displays) {
    // The position is 0 for every display, since only the IDs matter to this test.
    shownDisplays.push_back({d, {}, 0});
  }
  loader.load(shownDisplays, WindowPickerView::makeWindowEntries(content.value().windows),
              [&](RowID row, platform::ImageRef image) { map[row] = image; }, [&] { finished = true; });
  ASSERT_TRUE(pumpUntil(executor, [&] { return finished; }));
  // Must come before the lookup below, where operator[] would insert an empty image for a missing
  // row and the dereference would fail.
  ASSERT_TRUE(map.count(RowID::window(w)));
  const platform::Image& thumb = *map[RowID::window(w)];
  EXPECT_EQ(thumb.width, 192);
  EXPECT_EQ(thumb.height, 120);
  EXPECT_EQ(testing::rgbAt(thumb, 96, 60), 0x3366ccu);
  EXPECT_EQ(testing::alphaAt(thumb, 96, 60), 255);
  ASSERT_TRUE(map.count(RowID::display(content.value().displays.at(0).displayID)));
}

} // namespace
} // namespace lanternfly
