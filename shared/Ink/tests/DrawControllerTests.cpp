/*
 * Drives the draw controller with pointer events and a fake clock, then checks the layers it
 * publishes. Time moves either through tick(seconds) or by advancing the fake clock and calling
 * tick() without an argument, so the tests never sleep. Most timing cases share one pattern: draw,
 * leave draw mode so that the dwell can run, then tick through the 4 s dwell and the short
 * unwrite. Registering a callback publishes at once, so counts of published lists start at one.
 */
#include "shared/Ink/DrawController.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace lanternfly;
using platform::FakeClock;

namespace {

const zeph::DrawingViewport kScreenViewport{1920, 1080};

// Every published list, in order.
struct Published {
  std::vector<std::vector<zeph::Layer>> lists;
  // The lambda captures `this`, so the Published object must stay at its address for as long as
  // the controller may call it.
  DrawController::LayerCallback callback() {
    return [this](const InkLayers& layers) { lists.push_back(layers.zephLayers()); };
  }
  // Needs at least one published list, because back() on an empty vector is undefined. Registering
  // the callback supplies the first one.
  const std::vector<zeph::Layer>& last() const { return lists.back(); }
};

// Returns a reference into `layer`, so the layer must outlive its use. std::get throws if the
// layer holds another kind of content, which fails the test.
const zeph::DrawingContent& drawing(const zeph::Layer& layer) { return std::get<zeph::DrawingContent>(layer.content); }

std::vector<std::string> ids(const std::vector<zeph::Layer>& layers) {
  std::vector<std::string> out;
  for (const auto& layer : layers) out.push_back(layer.id);
  return out;
}

// Draws a straight stroke from (x0, y) to (x1, y) in one move.
void drawLine(DrawController& controller, double x0, double x1, double y = 0) {
  controller.pointerBegan({x0, y});
  controller.pointerMoved({x1, y});
  controller.pointerEnded();
}

class DrawControllerTest : public ::testing::Test {
protected:
  // Must stay above controller_: members are initialised in declaration order, and the controller
  // is constructed with this clock.
  FakeClock clock_;
  DrawController controller_{kScreenViewport, "lyr_draw_session", "#FFFFFFE6", 16, clock_};
  Published published_;
};

} // namespace

TEST_F(DrawControllerTest, StartsOutOfDrawModeWithDefaults) {
  EXPECT_FALSE(controller_.isModeActive());
  EXPECT_FALSE(controller_.hasLifecycleWork());
  EXPECT_EQ(controller_.committedStrokeCount(), 0);
  EXPECT_FALSE(controller_.currentLayer());
  EXPECT_TRUE(controller_.autoUnwriteEnabled());
  // The timing tests below count on these defaults: 4 s of dwell, then 0.3 to 0.4 s of unwrite
  // scaled against 600 px.
  EXPECT_EQ(controller_.dwellSeconds(), 4.0);
  EXPECT_EQ(controller_.unwriteReferenceLengthPX(), 600);
  EXPECT_EQ(controller_.unwriteMinSeconds(), 0.3);
  EXPECT_EQ(controller_.unwriteMaxSeconds(), 0.4);
  EXPECT_EQ(controller_.strokeColor(), "#FFFFFFE6");
  EXPECT_EQ(controller_.strokeWidthPX(), 16);
  controller_.setOnLayerUpdate(published_.callback());
  ASSERT_EQ(published_.lists.size(), 1u) << "a new callback hears the present list, even an empty one";
  EXPECT_TRUE(published_.last().empty());
}

TEST_F(DrawControllerTest, PointerInputCountsOnlyInDrawMode) {
  controller_.setOnLayerUpdate(published_.callback());
  controller_.pointerBegan({1, 1});
  controller_.pointerMoved({2, 2});
  controller_.pointerEnded();
  controller_.exitDrawMode();
  controller_.clearAll();
  // The one list is from the registration. Pointer events outside the mode, leaving a mode that is
  // not on and clearing no ink add none.
  EXPECT_EQ(published_.lists.size(), 1u) << "nothing changed, nothing published";

  controller_.enterDrawMode();
  controller_.enterDrawMode();
  controller_.pointerMoved({5, 5}); // no stroke yet
  // Registration and the first enterDrawMode make two. Entering again and moving without a stroke
  // add nothing.
  EXPECT_EQ(published_.lists.size(), 2u);
  controller_.pointerBegan({10, 20});
  controller_.pointerMoved({30, 20});
  controller_.pointerMoved({30, 20}); // every move publishes, even a repeat
  // Two lists so far, plus one for the pointer going down and two for the moves.
  EXPECT_EQ(published_.lists.size(), 5u);
  ASSERT_EQ(published_.last().size(), 1u);
  EXPECT_EQ(drawing(published_.last()[0]).strokes[0].points,
            (std::vector<std::vector<double>>{{10, 20}, {30, 20}, {30, 20}}));

  controller_.pointerBegan({100, 100}); // the first stroke is finished by the second
  controller_.pointerBegan({200, 200}); // a click stays a one-point stroke
  controller_.exitDrawMode();           // finishes the third
  EXPECT_EQ(controller_.committedStrokeCount(), 3);
  const auto& strokes = drawing(published_.last()[0]).strokes;
  ASSERT_EQ(strokes.size(), 3u);
  EXPECT_EQ(strokes[1].points, (std::vector<std::vector<double>>{{100, 100}}));
  EXPECT_EQ(strokes[2].points, (std::vector<std::vector<double>>{{200, 200}}));
}

TEST_F(DrawControllerTest, PublishesDrawingLayersOfTheDocumentShape) {
  controller_.enterDrawMode();
  controller_.setStrokeColor("#E55B5BE6");
  controller_.setStrokeWidthPX(9);
  drawLine(controller_, -50, 5000); // outside the viewport: stored as received
  auto layer = controller_.currentLayer();
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->id, "lyr_draw_session");
  EXPECT_EQ(layer->type, zeph::LayerType::drawing);
  // Compares with what Placement::live builds. The anchor and depth are then checked by value, so
  // a change inside live() is caught as well.
  EXPECT_EQ(layer->placement, zeph::Placement::live({0, 0, 0.5}));
  EXPECT_EQ(layer->placement.anchor, zeph::Anchor::center);
  EXPECT_EQ(layer->placement.depth, zeph::Depth::mid);
  EXPECT_EQ(layer->deviceAffinity, zeph::DeviceAffinity::primary);
  EXPECT_EQ(layer->visibilityControl, zeph::VisibilityControl::creator);
  EXPECT_EQ(layer->cues, (std::vector<zeph::Cue>{zeph::Cue::offset(0)}));
  EXPECT_EQ(layer->authoredBy, (zeph::AuthoredBy{"lanternfly.local", std::nullopt, zeph::AuthorKind::human}));
  EXPECT_FALSE(layer->hidden);
  EXPECT_EQ(drawing(*layer),
            (zeph::DrawingContent{
                zeph::DrawingFormat::vector, {{"#E55B5BE6", 9, {{-50, 0}, {5000, 0}}}}, kScreenViewport}));
}

TEST_F(DrawControllerTest, SplitsPlainFinishedAndLiveCameraLockedInk) {
  controller_.setOnLayerUpdate(published_.callback());
  controller_.enterDrawMode();
  drawLine(controller_, 0, 10); // plain, finished
  controller_.setCameraLockedForNewStrokes(true);
  drawLine(controller_, 0, 20); // camera-locked, finished
  controller_.pointerBegan({0, 30});
  controller_.pointerMoved({40, 30}); // camera-locked, in progress
  // Finished and moving camera-locked ink go out as separate layers, while plain ink keeps the
  // bare id.
  EXPECT_EQ(ids(published_.last()),
            (std::vector<std::string>{"lyr_draw_session", "lyr_draw_session#cameralocked",
                                      "lyr_draw_session#cameralocked#live"}));
  EXPECT_EQ(drawing(published_.last()[2]).strokes[0].points.back(), (std::vector<double>{40, 30}));
  // currentLayer() joins the three published parts into one layer and counts the stroke still in
  // progress.
  EXPECT_EQ(drawing(controller_.currentLayer().value()).strokes.size(), 3u);
}

TEST_F(DrawControllerTest, InkOnTheSlideIsALayerOfItsOwnDrawnAsWideAsTheFrameShowedIt) {
  controller_.setOnLayerUpdate(published_.callback());
  controller_.enterDrawMode();
  controller_.setOnSlideForNewStrokes(2.5); // a pane 0.4 of the frame wide
  drawLine(controller_, 0, 10);
  controller_.pointerBegan({0, 30}); // in progress, on the slide too
  controller_.pointerMoved({40, 30});
  // The second slide stroke is still open here and is finished only by the next pointerBegan. It
  // must keep the slide setting it began with, which the two slide strokes expected below confirm.
  controller_.setOnSlideForNewStrokes(std::nullopt);
  controller_.setCameraLockedForNewStrokes(true);
  drawLine(controller_, 0, 20); // camera-locked ink never lies on the slide
  controller_.setCameraLockedForNewStrokes(false);
  drawLine(controller_, 0, 5); // over the frame
  EXPECT_EQ(ids(published_.last()), (std::vector<std::string>{"lyr_draw_session", "lyr_draw_session#slide",
                                                               "lyr_draw_session#cameralocked"}));
  const auto& onSlide = drawing(published_.last()[1]).strokes;
  ASSERT_EQ(onSlide.size(), 2u);
  // 16 px times the 2.5 set above gives 40. The strokes over the frame keep their 16 px.
  EXPECT_EQ(onSlide[0].widthPX, 40);
  EXPECT_EQ(onSlide[1].widthPX, 40);
  EXPECT_EQ(drawing(published_.last()[0]).strokes[0].widthPX, 16);
  EXPECT_EQ(drawing(published_.last()[2]).strokes[0].widthPX, 16);
}

TEST_F(DrawControllerTest, AStrokeDwellsThenUnwritesFromItsEndOnTheClock) {
  controller_.enterDrawMode();
  drawLine(controller_, 0, 300);
  // Leaving draw mode comes before the ticks because dwelling strokes are held while the mode is
  // on.
  controller_.exitDrawMode();
  controller_.setOnLayerUpdate(published_.callback());
  const size_t start = published_.lists.size();

  clock_.advanceSeconds(3.9);
  controller_.tick();
  EXPECT_EQ(published_.lists.size(), start) << "dwelling publishes nothing";
  clock_.advanceSeconds(0.1);
  // 3.9 s and 0.1 s together reach the 4 s dwell. The unwrite lasts 0.3 + (300 / 600) * 0.1 = 0.35
  // s.
  controller_.tick(); // dwell over: unwrite of 0.35 s begins, whole stroke still shown
  ASSERT_EQ(published_.lists.size(), start + 1);
  EXPECT_EQ(drawing(published_.last()[0]).strokes[0].points, (std::vector<std::vector<double>>{{0, 0}, {300, 0}}));
  clock_.advanceSeconds(0.175);
  controller_.tick(); // halfway
  // Half of 0.35 s has gone, so half of the 300 px is left and the end point moves back from x =
  // 300 to 150. The points are copied, since later ticks append to the vector that holds them.
  auto halfway = drawing(published_.last()[0]).strokes[0].points;
  ASSERT_EQ(halfway.size(), 2u);
  EXPECT_NEAR(halfway[1][0], 150, 1e-6);
  EXPECT_TRUE(controller_.hasLifecycleWork());
  clock_.advanceSeconds(0.175);
  controller_.tick();
  EXPECT_TRUE(published_.last().empty());
  EXPECT_FALSE(controller_.hasLifecycleWork());
}

TEST_F(DrawControllerTest, UnwriteTakesLongerForLongerStrokes) {
  struct Case {
    double length, referenceLength, seconds;
  };
  // The time grows from 0.3 s to 0.4 s with length / referenceLength and stops growing at a ratio
  // of 1. So 300 of 600 gives 0.35 s, 600 and 900 both give 0.4 s, and a click of no length gives
  // the minimum. The last row has a ratio above 1 with a tiny reference length and also ends at
  // 0.4 s.
  for (const Case& c : std::vector<Case>{{300, 600, 0.35}, {600, 600, 0.4}, {900, 600, 0.4}, {0, 600, 0.3}, {2, 0.5, 0.4}}) {
    // A controller for each case keeps strokes and settings of one row out of the next.
    DrawController controller(kScreenViewport, "d", "#FFFFFFE6", 4, clock_);
    controller.setUnwriteReferenceLengthPX(c.referenceLength);
    controller.enterDrawMode();
    if (c.length > 0) {
      drawLine(controller, 0, c.length);
    } else {
      controller.pointerBegan({7, 7});
    }
    controller.exitDrawMode();
    controller.tick(4.0); // the dwell ends; the unwrite starts whole
    // Stops one microsecond short of the expected end, and the next tick goes one microsecond past
    // it. The pair fixes the duration from both sides without comparing floating-point times for
    // equality.
    controller.tick(c.seconds - 1e-6);
    EXPECT_EQ(controller.committedStrokeCount(), 1) << c.length;
    controller.tick(2e-6);
    EXPECT_EQ(controller.committedStrokeCount(), 0) << c.length;
  }
}

TEST_F(DrawControllerTest, DrawModeHoldsDwellingStrokesButNotUnwritingOnes) {
  controller_.enterDrawMode();
  drawLine(controller_, 0, 100);
  controller_.exitDrawMode();
  controller_.tick(4.0); // first stroke starts unwriting
  controller_.enterDrawMode();
  drawLine(controller_, 0, 50); // second stroke dwells
  controller_.setOnLayerUpdate(published_.callback());
  // Ten seconds exceed both the dwell and the unwrite, so the second stroke survives only because
  // draw mode holds it. The first had already begun to unwrite, and the mode does not stop that.
  controller_.tick(10);
  EXPECT_EQ(controller_.committedStrokeCount(), 1) << "the unwriting stroke went, the dwelling one stayed";
  EXPECT_EQ(drawing(published_.last()[0]).strokes[0].points.back(), (std::vector<double>{50, 0}));
  const size_t before = published_.lists.size();
  // Zero time, negative time and time that is held back by draw mode must all leave the ink as it
  // is and publish nothing.
  controller_.tick(0);
  controller_.tick(-1);
  controller_.tick(10);
  EXPECT_EQ(published_.lists.size(), before);
  EXPECT_EQ(controller_.committedStrokeCount(), 1);
}

TEST_F(DrawControllerTest, StrokesWithoutAutoUnwriteStayUntilItIsSwitchedOn) {
  controller_.setAutoUnwriteEnabled(false);
  controller_.enterDrawMode();
  drawLine(controller_, 0, 100);
  controller_.exitDrawMode();
  // Far longer than the dwell, yet the stroke stays and still counts as lifecycle work, since
  // switching auto-unwrite on can start its timing.
  controller_.tick(100);
  EXPECT_EQ(controller_.committedStrokeCount(), 1);
  EXPECT_TRUE(controller_.hasLifecycleWork());
  controller_.setAutoUnwriteEnabled(true);
  controller_.tick(3.5);
  controller_.tick(0.5); // 4 s of dwell counted only after the switch
  // A 100 px stroke unwrites in 0.3 + (100 / 600) * 0.1, about 0.317 s, so 0.4 s is enough to
  // remove it.
  controller_.tick(0.4);
  EXPECT_EQ(controller_.committedStrokeCount(), 0);

  controller_.setDefaultAutoUnwriteForNewStrokes(false);
  controller_.enterDrawMode();
  drawLine(controller_, 0, 100);
  controller_.exitDrawMode();
  controller_.setDefaultAutoUnwriteForNewStrokes(true); // not for the stroke already finished
  controller_.tick(60);
  EXPECT_EQ(controller_.committedStrokeCount(), 1);
}

TEST_F(DrawControllerTest, ClockTimeWithNothingToTimeIsNotCounted) {
  // These 100 s pass before any stroke exists. If the first tick charged them to the new stroke,
  // its dwell would be over at once.
  clock_.advanceSeconds(100);
  controller_.enterDrawMode();
  drawLine(controller_, 0, 100);
  controller_.exitDrawMode();
  controller_.tick();
  EXPECT_EQ(drawing(controller_.currentLayer().value()).strokes.size(), 1u);
  clock_.advanceSeconds(3);
  controller_.tick();
  clock_.advanceSeconds(1.5);
  controller_.tick(); // 4.5 s since the stroke was finished: unwriting
  // Longer than the 0.317 s that a 100 px stroke needs to unwrite.
  clock_.advanceSeconds(0.4);
  controller_.tick();
  EXPECT_FALSE(controller_.hasLifecycleWork());
}

TEST_F(DrawControllerTest, ClearAllRemovesEverythingAndPublishesOnlyAChange) {
  controller_.enterDrawMode();
  drawLine(controller_, 0, 100);
  // Leaves a second stroke open, so clearing has to drop unfinished ink as well as finished ink.
  controller_.pointerBegan({5, 5});
  controller_.setOnLayerUpdate(published_.callback());
  controller_.clearAll();
  controller_.clearAll();
  // One list comes from the registration and one from the first clear. The second clear finds no
  // ink and stays silent.
  ASSERT_EQ(published_.lists.size(), 2u);
  EXPECT_TRUE(published_.last().empty());
  EXPECT_TRUE(controller_.isModeActive());
  EXPECT_EQ(controller_.committedStrokeCount(), 0);
}

TEST_F(DrawControllerTest, ACallbackMayCallBackIntoTheController) {
  std::vector<int> counts;
  controller_.setOnLayerUpdate([&](const InkLayers&) { counts.push_back(controller_.committedStrokeCount()); });
  controller_.enterDrawMode();
  drawLine(controller_, 0, 10);
  // One entry each for registration, entering the mode, pointer down, move and pointer up. Only at
  // pointer up is the stroke counted as committed, and the callback already sees the new count.
  EXPECT_EQ(counts, (std::vector<int>{0, 0, 0, 0, 1}));
}

TEST_F(DrawControllerTest, SettingsChangedWhileDrawingOnOtherThreadsAreReadWhole) {
  // The second colour is long enough to need heap storage, so switching between the two also
  // changes how the string is stored. A read that overlapped a write would then be likely to show.
  const std::vector<std::string> colours{"#E55B5BE6", "#5C8FCCE6 with a long tail to defeat small strings"};
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    for (int i = 0; !stop.load(); ++i) {
      controller_.setStrokeColor(colours[i % 2]);
      controller_.setStrokeWidthPX(i % 2 ? 4 : 12);
      std::this_thread::yield();
    }
  });
  // Keep fatal ASSERT checks out of the stretch up to join(). An early return would destroy a
  // joinable std::thread, which ends the process.
  controller_.enterDrawMode();
  for (int i = 0; i < 60; ++i) drawLine(controller_, 0, 10 + i);
  stop.store(true);
  painter.join();
  // Kept in a named variable because the loop walks a reference into it. A temporary layer would
  // be gone before the first pass.
  const zeph::Layer layer = controller_.currentLayer().value();
  for (const auto& stroke : drawing(layer).strokes) {
    // The initial colour and the initial width of 16 are allowed too, as strokes may be drawn
    // before the painter thread makes its first change.
    EXPECT_TRUE(stroke.color == "#FFFFFFE6" || stroke.color == colours[0] || stroke.color == colours[1])
        << stroke.color;
    EXPECT_TRUE(stroke.widthPX == 4 || stroke.widthPX == 12 || stroke.widthPX == 16) << stroke.widthPX;
  }
}

TEST_F(DrawControllerTest, APointerMoveHandsOnTheFinishedStrokesItHandedOnBefore) {
  // Each pointer event publishes the ink: with thousands of finished
  // strokes, copying them all per event held the application back. Only
  // the stroke in progress may be new; a change of the finished strokes
  // (one more, an unwrite, a clear) hands on a new list.
  std::vector<InkLayers> seen;
  controller_.setOnLayerUpdate([&](const InkLayers& layers) { seen.push_back(layers); });
  controller_.setDwellSeconds(1);
  controller_.enterDrawMode();
  for (int i = 0; i < 3; ++i) drawLine(controller_, 0, 100, i * 10);
  // Plain ink comes first in the list. at() throws when there is no layer at all, so an empty
  // publication fails the test instead of reading out of bounds.
  auto plain = [](const InkLayers& ink) -> const InkLayers::Layer& { return ink.layers.at(0); };
  controller_.pointerBegan({0, 50});
  const size_t began = seen.size();
  controller_.pointerMoved({20, 50});
  controller_.pointerMoved({40, 55});
  ASSERT_EQ(seen.size(), began + 2);
  // Entry began - 1 is the publication of the pointer going down. Holding its list here keeps it
  // alive, so a later list cannot reuse its address and pass for the same one.
  const InkLayers::StrokeList finished = plain(seen[began - 1]).settled;
  EXPECT_EQ(finished->size(), 3u);
  for (size_t i = began; i < seen.size(); ++i) {
    EXPECT_EQ(plain(seen[i]).settled, finished) << "event " << i << ": the same list, not a copy";
    ASSERT_TRUE(plain(seen[i]).live);
    // The pointer going down gives one point and each move adds one, so the first move shows 2
    // points and the second 3.
    EXPECT_EQ(plain(seen[i]).live->points.size(), i - began + 2);
  }
  EXPECT_EQ(drawing(plain(seen.back()).zephLayer()).strokes, drawing(*controller_.currentLayer()).strokes)
      << "the same ink as a whole layer";

  controller_.pointerEnded();
  EXPECT_NE(plain(seen.back()).settled, finished);
  EXPECT_EQ(plain(seen.back()).settled->size(), 4u);
  EXPECT_FALSE(plain(seen.back()).live);
  EXPECT_EQ(plain(seen.back()).settled->front(), finished->front()) << "strokes kept are shared";
  // The dwell set above is 1 s, but it runs only outside draw mode. Without this call the tick
  // below would change nothing.
  controller_.exitDrawMode();
  const InkLayers::StrokeList before = plain(seen.back()).settled;
  controller_.tick(1.1);
  EXPECT_NE(plain(seen.back()).settled, before) << "unwriting changes the finished strokes";
}
