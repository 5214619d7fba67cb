/*
 * Checks the functions that choose the slide texture, order layers by depth and turn strokes into
 * triangle-strip batches. Layer ids steer the result: the markers "#cameralocked" and "#live"
 * select the ink profile, and together they add a dot at the stroke's tip. One-point strokes are
 * first turned into small rings, while longer ones are smoothed before they become strips. A
 * StrokeBatchCache passes through each strokeBatches call and ends up holding just the batches of
 * that call.
 */
#include "shared/Ink/LayerRendering.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ImageRef.h"

using namespace lanternfly;
using StrokeGeometry::InkProfile;

namespace {

const zeph::DrawingViewport kFrameViewport{1920, 1080};

zeph::Layer windowLayer(std::string id, bool hidden = false) {
  zeph::Layer layer;
  layer.id = std::move(id);
  layer.type = zeph::LayerType::window;
  layer.content = zeph::WindowContent{};
  layer.hidden = hidden;
  return layer;
}

zeph::Layer drawingLayer(std::string id, std::vector<zeph::Stroke> strokes, zeph::Placement placement = {}) {
  zeph::Layer layer;
  layer.id = std::move(id);
  layer.type = zeph::LayerType::drawing;
  layer.placement = placement;
  layer.content = zeph::DrawingContent{zeph::DrawingFormat::vector, std::move(strokes), kFrameViewport};
  return layer;
}

zeph::Layer placedAt(std::optional<double> z, std::optional<zeph::Depth> depth) {
  zeph::Placement placement;
  if (z) placement.position = zeph::Position{0, 0, *z};
  placement.depth = depth;
  return drawingLayer("d", {}, placement);
}

zeph::Stroke line(const char* color, std::vector<std::vector<double>> points, double width = 8) {
  return zeph::Stroke{color, width, std::move(points)};
}

// The tests give each stroke its own red value, so this list shows which strokes became batches
// and in what order.
std::vector<float> colours(const std::vector<StrokeBatch>& batches) {
  std::vector<float> reds;
  for (const auto& batch : batches) reds.push_back(batch.color[0]);
  return reds;
}

} // namespace

TEST(LayerRendering, TheFirstWindowLayerSuppliesTheSlide) {
  auto first = platform::makeImage(2, 2);
  auto second = platform::makeImage(2, 2);
  LayerRendering::Bindings bindings{{"w1", {first, true}}, {"w2", {second, false}}};
  auto slide = LayerRendering::slideBinding({drawingLayer("d", {}), windowLayer("w1", true), windowLayer("w2")}, bindings);
  EXPECT_EQ(slide.texture, first) << "the first window layer wins even when hidden";
  EXPECT_TRUE(slide.originTopLeft);
  EXPECT_FALSE(LayerRendering::slideBinding(std::vector<zeph::Layer>{}, bindings).texture);
  EXPECT_FALSE(LayerRendering::slideBinding({windowLayer("w0"), windowLayer("w2")}, bindings).texture)
      << "binding only a later window layer shows nothing";
}

TEST(LayerRendering, LayersAreDrawnFarToNearInListOrderAmongEquals) {
  using zeph::Depth;
  // By index the keys are 0: 0.2, 1: far, 2: none, 3: near, 4: 0.5 and 5: mid. The expected order
  // therefore needs far below 0.2, mid no lower than 0.5 and near above mid. A layer with neither
  // position nor depth gets the largest double and is drawn last, on top.
  std::vector<zeph::Layer> layers{placedAt(0.2, std::nullopt), placedAt(std::nullopt, Depth::far),
                                  placedAt(std::nullopt, std::nullopt), placedAt(std::nullopt, Depth::near),
                                  placedAt(0.5, Depth::far), placedAt(std::nullopt, Depth::mid)};
  EXPECT_EQ(LayerRendering::drawOrder(layers), (std::vector<size_t>{1, 0, 4, 5, 3, 2}));
  EXPECT_EQ(LayerRendering::depthKey(layers[2]), std::numeric_limits<double>::max());
  EXPECT_EQ(LayerRendering::depthKey(layers[4]), 0.5) << "a position's z outranks the depth";
}

TEST(LayerRendering, ChoosesTheInkProfileByTheIdMarkers) {
  struct Case {
    const char* id;
    const InkProfile* profile;
  };
  // "#live" alone changes nothing; it counts only together with "#cameralocked". The last row
  // shows that the markers are found anywhere in the id, even with text after them.
  for (const Case& c : std::vector<Case>{
           {"lyr_draw_session", &InkProfile::kestrelDraw()},
           {"lyr_draw_session#live", &InkProfile::kestrelDraw()},
           {"lyr_draw_session#cameralocked", &InkProfile::fingerpaintPaint()},
           {"lyr_draw_session#cameralocked#live", &InkProfile::fingerpaintPaintLive()},
           {"x#cameralocked-and-more#live-too", &InkProfile::fingerpaintPaintLive()},
       }) {
    // Compares addresses, so the function must return the shared profile itself and not an equal
    // copy.
    EXPECT_EQ(&LayerRendering::inkProfile(c.id), c.profile) << c.id;
  }
}

TEST(LayerRendering, AOnePointStrokeBecomesARingDot) {
  struct Case {
    double width, radius, ringWidth;
  };
  // For the positive widths the ring is 0.625 times as wide as the stroke: 8 gives 5 and 20 gives
  // 12.5. Zero and negative widths fall back to a ring width of 2 and a radius of 0.5, so the dot
  // stays visible.
  for (const Case& c : std::vector<Case>{{8, 0.5, 5}, {20, 2.75, 12.5}, {0, 0.5, 2}, {-4, 0.5, 2}}) {
    // The point's third coordinate is there to be dropped: the ring's points have two.
    zeph::Stroke dot = LayerRendering::dotStroke(line("#FFFFFFFF", {{100, 50, 7}}, c.width));
    ASSERT_EQ(dot.points.size(), 24u) << c.width;
    EXPECT_EQ(dot.widthPX, c.ringWidth) << c.width;
    EXPECT_EQ(dot.color, "#FFFFFFFF");
    EXPECT_NEAR(dot.points[0][0], 100 + c.radius, 1e-12);
    // The 24 points lie 15 degrees apart, so index 6 is at 90 degrees, where the whole radius is
    // in y.
    EXPECT_NEAR(dot.points[6][1], 50 + c.radius, 1e-12) << "a quarter turn later";
    EXPECT_EQ(dot.points[0].size(), 2u);
  }
  // A point with a single coordinate gives no centre for a ring. Such a stroke comes back
  // unchanged, as does one without points.
  zeph::Stroke unreadable = line("#FFFFFFFF", {{3}});
  EXPECT_EQ(LayerRendering::dotStroke(unreadable), unreadable);
  EXPECT_EQ(LayerRendering::dotStroke(line("#FFFFFFFF", {})), line("#FFFFFFFF", {}));
}

TEST(LayerRendering, VisibleDrawingLayersBecomeBatchesInDepthOrder) {
  StrokeBatchCache cache;
  EXPECT_TRUE(LayerRendering::strokeBatches(std::vector<zeph::Layer>{}, cache).empty());

  zeph::Layer nearLayer = drawingLayer("near", {line("#330000FF", {{0, 0}, {50, 0}, {50, 50}})},
                                       zeph::Placement::anchored(zeph::Anchor::center, zeph::Depth::near));
  zeph::Layer farLayer = drawingLayer("far",
                                      {line("#110000FF", {{10, 10}}),                 // a dot
                                       line("#000000FF", {{5, 5}, {5, 5}}),           // no length: dropped
                                       line("#220000FF", {{0, 0}, {100, 0}})},        // a line
                                      zeph::Placement::anchored(zeph::Anchor::center, zeph::Depth::far));
  zeph::Layer hidden = drawingLayer("hidden", {line("#FF0000FF", {{0, 0}, {9, 9}})});
  hidden.hidden = true;
  // Typed as a drawing but holding a caption. It must be passed over, not read as ink.
  zeph::Layer wrongContent = drawingLayer("wrong", {});
  wrongContent.content = zeph::CaptionContent{"not ink"};

  auto batches = LayerRendering::strokeBatches({nearLayer, windowLayer("w"), hidden, wrongContent, farLayer}, cache);
  ASSERT_EQ(batches.size(), 3u);
  // The far layer is listed last but drawn first. No 0x00 or 0xFF appears, so the stroke without
  // length and the hidden layer gave no batch.
  EXPECT_EQ(colours(batches), (std::vector<float>{0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f}));
  // A strip has two vertices for each point: 24 points give 48, 2 give 4 and 10 give 20. Each of
  // the three smoothing passes turns n points into 2n - 2, which is why two points stay two.
  EXPECT_EQ(batches[0].triangleStripVertexCount, 48) << "24-point ring, no smoothing";
  EXPECT_EQ(batches[1].triangleStripVertexCount, 4) << "two points stay two through smoothing";
  EXPECT_EQ(batches[2].triangleStripVertexCount, 20) << "3 -> 4 -> 6 -> 10 points";
  for (const auto& batch : batches) {
    EXPECT_FALSE(batch.cameraLocked);
    EXPECT_EQ(batch.viewportWidthPX, 1920);
    EXPECT_EQ(batch.viewportHeightPX, 1080);
    // Each vertex takes six floats. The first two are x and y, and the one at index 4 holds the
    // half-width including the feather.
    EXPECT_EQ(batch.vertexBuffer.size(), 6u * batch.triangleStripVertexCount);
  }
  // The default width of 8 makes a ring 5 wide, so the half-width is 2.5 and the sum is 6.
  EXPECT_FLOAT_EQ(batches[0].vertexBuffer[4], 2.5f + 3.5f) << "ring half-width plus the draw feather";
}

TEST(LayerRendering, CameraLockedInkUsesFingertipProfilesAndTheLiveStrokeEndsInADot) {
  StrokeBatchCache cache;
  const zeph::Stroke stroke = line("#FFFFFFE6", {{0, 0}, {40, 0}, {80, 10}}, 8);
  auto live = LayerRendering::strokeBatches({drawingLayer("base#cameralocked#live", {stroke})}, cache);
  // One batch for the stroke and one for the dot at its last point, {80, 10}.
  ASSERT_EQ(live.size(), 2u);
  EXPECT_TRUE(live[0].cameraLocked && live[1].cameraLocked);
  EXPECT_EQ(live[1].triangleStripVertexCount, 48);
  double cx = 0, cy = 0;
  for (size_t v = 0; v < 48; ++v) {
    // The ring is symmetric about its centre, so the average of its 48 vertices is the centre.
    // Dividing each term by 48 builds the average directly.
    cx += live[1].vertexBuffer[6 * v] / 48.0;
    cy += live[1].vertexBuffer[6 * v + 1] / 48.0;
  }
  EXPECT_NEAR(cx, 80, 1e-3) << "the dot sits at the tip";
  EXPECT_NEAR(cy, 10, 1e-3);
  EXPECT_FLOAT_EQ(live[1].vertexBuffer[4], 2.5f + 4.0f) << "fingertip feather";

  auto finished = LayerRendering::strokeBatches({drawingLayer("base#cameralocked", {stroke})}, cache);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0].cameraLocked);

  // Without "#cameralocked" the "#live" marker adds no tip dot, so a single batch comes back.
  auto notLocked = LayerRendering::strokeBatches({drawingLayer("base#live", {stroke})}, cache);
  ASSERT_EQ(notLocked.size(), 1u);
  EXPECT_FALSE(notLocked[0].cameraLocked);
  EXPECT_NE(notLocked[0].vertexBuffer, finished[0].vertexBuffer) << "draw and fingertip profiles differ";
}

TEST(LayerRendering, TheCacheGivesTheSameBatchesAndHoldsOnlyStrokesOnScreen) {
  std::vector<zeph::Stroke> strokes;
  // The coordinates depend on i, so the five strokes differ and cannot share a cache entry.
  for (int i = 0; i < 5; ++i) strokes.push_back(line("#E55B5BE6", {{0, double(i)}, {100, double(i) * 3}, {200, 0}}));
  std::vector<zeph::Layer> layers{drawingLayer("d", strokes), drawingLayer("d#cameralocked#live", {strokes[0]})};
  StrokeBatchCache warm;
  auto first = LayerRendering::strokeBatches(layers, warm);
  // This second pass runs on a filled cache and is compared with a pass on an empty one, so a
  // stale or wrongly matched entry would show.
  auto again = LayerRendering::strokeBatches(layers, warm);
  StrokeBatchCache cold;
  auto fresh = LayerRendering::strokeBatches(layers, cold);
  ASSERT_EQ(first.size(), 7u);
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(again[i].vertexBuffer, fresh[i].vertexBuffer) << i;
    EXPECT_EQ(again[i].cameraLocked, fresh[i].cameraLocked) << i;
  }
  // Five plain strokes, one live stroke and its tip dot. strokes[0] appears in both layers but
  // needs an entry for each, because the two ids select different profiles.
  EXPECT_EQ(warm.size(), 7u);
  // Drawing one stroke drops the six entries that this call did not use, so the cache does not
  // grow as ink comes and goes.
  LayerRendering::strokeBatches({drawingLayer("d", {strokes[1]})}, warm);
  EXPECT_EQ(warm.size(), 1u);
}
