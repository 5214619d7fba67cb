/*
 * Checks the store of values the compositor draws from: its start state, the ranges its setters
 * impose, how long it holds images, and whether related values stay together under concurrent
 * writes. Each test makes its own CompositorInputs, writes through the setters and reads back
 * through the getters, with no drawing involved. The last test alone uses threads: three writers
 * repeat the same setters while the test thread reads and compares fields of one group.
 */
#include "shared/Compositor/CompositorInputs.h"

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

using namespace lanternfly;

TEST(CompositorInputs, StartsWithNothingToDrawAndThePaneAtItsStartPlace) {
  CompositorInputs inputs;
  EXPECT_EQ(inputs.slide().texture, nullptr);
  EXPECT_FALSE(inputs.slide().originTopLeft);
  EXPECT_EQ(inputs.annotation().texture, nullptr);
  EXPECT_EQ(inputs.annotation().opacity, 1);
  EXPECT_EQ(inputs.spatial().texture, nullptr);
  EXPECT_EQ(inputs.spatial().opacity, 1);
  EXPECT_EQ(inputs.spatial().levelMatch.whiteCeiling, 1);
  // The result is dereferenced with no check, so a new object must already hold an empty list and
  // not a null handle.
  EXPECT_TRUE(inputs.strokeBatches()->empty());
  EXPECT_EQ(inputs.pinchIndicator(), PinchIndicatorState::inactive());
  EXPECT_EQ(inputs.twoHandDiscoverability(), TwoHandDiscoverabilityState::inactive());
  EXPECT_EQ(inputs.appearance(), OverlayAppearance::visible);
  EXPECT_EQ(inputs.transform(), OverlayTransform::day4Default);
  EXPECT_EQ(inputs.tuning(), VisionOSTuning::defaults);
  EXPECT_EQ(inputs.drawingOpacity(), 1);
  EXPECT_EQ(inputs.drawingWidthScale(), 1);
  EXPECT_TRUE(inputs.isDrawingEnabled());
}

TEST(CompositorInputs, ClampsTheRangedSetters) {
  // NaN never compares equal to itself, so a setter that let it through would fail the EXPECT_EQ
  // below. The stored value differs by setter: 4 for the width scale, 1 for the opacities and edge
  // softness, 0 for the background sigma.
  const float nan = std::nanf("");
  using Setter = void (*)(CompositorInputs&, float);
  using Getter = float (*)(const CompositorInputs&);
  // Captureless lambdas convert to plain function pointers, so one table can hold setters and
  // getters of different members. The getter text is pasted after "c.", which lets a row name a
  // chain such as annotation().opacity.
  struct Case {
    const char* what;
    Setter set;
    Getter get;
    float in, stored;
  } cases[] = {
#define CASE(name, setter, getter, in, out)                                                                       \
  {name, [](CompositorInputs& c, float v) { c.setter(v); }, [](const CompositorInputs& c) { return c.getter; },    \
   in, out}
      CASE("width scale above", setDrawingWidthScale, drawingWidthScale(), 5, 4),
      CASE("width scale below", setDrawingWidthScale, drawingWidthScale(), -1, 0),
      CASE("width scale NaN", setDrawingWidthScale, drawingWidthScale(), nan, 4),
      CASE("ink opacity above", setDrawingOpacity, drawingOpacity(), 1.5f, 1),
      CASE("ink opacity below", setDrawingOpacity, drawingOpacity(), -0.5f, 0),
      CASE("ink opacity NaN", setDrawingOpacity, drawingOpacity(), nan, 1),
      CASE("caption opacity", setAnnotationOpacity, annotation().opacity, 1.5f, 1),
      CASE("caption opacity NaN", setAnnotationOpacity, annotation().opacity, nan, 1),
      CASE("3D opacity", setSpatialOpacity, spatial().opacity, -0.5f, 0),
      CASE("edge softness", setSpatialEdgeSoftness, spatial().edgeSoftnessAmount, nan, 1),
      CASE("background sigma has no top", setSpatialBackgroundBlurSigma, spatial().backgroundBlurSigma, 120, 120),
      CASE("background sigma below", setSpatialBackgroundBlurSigma, spatial().backgroundBlurSigma, -3, 0),
      CASE("background sigma NaN", setSpatialBackgroundBlurSigma, spatialBackgroundBlurSigma(), nan, 0),
      CASE("underlay sigma", setSpatialUnderlayBlurSigma, spatial().underlayBlurSigma, 100, 80),
      CASE("in range", setSpatialUnderlayBlurSigma, spatial().underlayBlurSigma, 12.5f, 12.5f),
#undef CASE
  };
  for (const Case& c : cases) {
    // A new object for each row keeps a value stored by one row from satisfying the next.
    CompositorInputs inputs;
    c.set(inputs, c.in);
    EXPECT_EQ(c.get(inputs), c.stored) << c.what;
  }

  CompositorInputs inputs;
  // Width and strength have separate ranges: 0.25 is cut to 0.1 and 2 to 1.
  inputs.setSpatialLightWrap(0.25f, 2);
  EXPECT_EQ(inputs.spatial().lightWrap.width, 0.1f);
  EXPECT_EQ(inputs.spatial().lightWrap.strength, 1);
  inputs.setSpatialLightWrap(-0.1f, 0.5f);
  EXPECT_EQ(inputs.spatial().lightWrap.width, 0);
  EXPECT_EQ(inputs.spatial().lightWrap.strength, 0.5f);
  // Each argument is clamped to 0..1 by itself: -0.2 becomes 0, 1.4 becomes 1, and 0.5 stays.
  inputs.setSpatialLevelMatch(-0.2f, 1.4f, 0.5f);
  auto level = inputs.spatial().levelMatch;
  EXPECT_EQ(level.blackFloor, 0);
  EXPECT_EQ(level.whiteCeiling, 1);
  EXPECT_EQ(level.strength, 0.5f);
  inputs.setSpatialLevelMatch(0.8f, 0.2f, 1); // no order imposed
  EXPECT_EQ(inputs.spatial().levelMatch.blackFloor, 0.8f);
  EXPECT_EQ(inputs.spatial().levelMatch.whiteCeiling, 0.2f);
}

TEST(CompositorInputs, TexturesKeepTheirFlagsAndNullRemovesTheLayer) {
  CompositorInputs inputs;
  auto image = platform::makeImage(2, 2);
  inputs.setSlideTexture(image, true);
  EXPECT_EQ(inputs.slide().texture, image);
  EXPECT_TRUE(inputs.slide().originTopLeft);
  inputs.setAnnotationTexture(image, true);
  inputs.setAnnotationOpacity(0.25f);
  EXPECT_EQ(inputs.annotation().opacity, 0.25f) << "opacity survives a texture change";
  inputs.setAnnotationTexture(nullptr, false);
  EXPECT_EQ(inputs.annotation().texture, nullptr);
  EXPECT_EQ(inputs.annotation().opacity, 0.25f);
  inputs.setSlideTexture(nullptr, false);
  // Both layers have been cleared by now, so the local handle must be the sole owner. A reference
  // kept for either layer would raise the count.
  EXPECT_EQ(image.use_count(), 1) << "the compositor lets go of replaced images";
}

// Run under ThreadSanitizer to check the locking; under the normal build it
// checks that readers only ever see whole groups.
TEST(CompositorInputs, GroupsStayWholeWhileWritersHammerFromSeveralThreads) {
  CompositorInputs inputs;
  // The reader demands equal fields from its first frame, perhaps before a writer has run. The
  // start whiteCeiling is 1, so both groups are first set to zeros that already meet the checks.
  inputs.setSpatialLevelMatch(0, 0, 0);
  inputs.setTransform({{0, 0}, 0, 0});
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  // Stops and joins the writers however the test ends, including the early return of a failed
  // ASSERT; destroying a std::thread that is still joinable terminates the process. It is declared
  // after inputs, stop and writers, so it is destroyed before them, while the threads' references
  // are still valid.
  struct Joiner {
    std::atomic<bool>& stop;
    std::vector<std::thread>& threads;
    ~Joiner() {
      stop = true;
      for (auto& t : threads) t.join();
    }
  } joiner{stop, writers};
  for (int w = 0; w < 3; ++w) {
    // w is copied because the loop changes it and ends while the thread still runs.
    writers.emplace_back([&, w] {
      auto image = platform::makeImage(1, 1);
      for (int i = 0; !stop; ++i) {
        // Stays within 0..0.99, so clamping leaves it alone and the fields of a group remain
        // equal. For example, i = 137 gives 0.37.
        float f = static_cast<float>(i % 100) / 100.0f;
        inputs.setSpatialLevelMatch(f, f, f);
        // Texture and flag change together: odd i stores the image with true, even i stores null
        // with false. A mix of two writes breaks the comparison in the reader.
        inputs.setSlideTexture(i % 2 ? image : nullptr, i % 2 == 1);
        inputs.setTransform({{f, f}, f, f});
        // Writer w stores w + 1 batches, so a list holds one to three, which is the reader's upper
        // bound.
        inputs.setStrokeBatches(std::vector<StrokeBatch>(static_cast<size_t>(w + 1)));
      }
    });
  }
  for (int frame = 0; frame < 2000; ++frame) {
    // The group is taken in one getter call and compared from that copy. Fields fetched by
    // separate calls could rightly come from different writes.
    auto level = inputs.spatial().levelMatch;
    ASSERT_EQ(level.blackFloor, level.whiteCeiling);
    ASSERT_EQ(level.blackFloor, level.strength);
    auto slide = inputs.slide();
    ASSERT_EQ(slide.texture != nullptr, slide.originTopLeft);
    auto t = inputs.transform();
    ASSERT_EQ(t.position.x, t.scale);
    ASSERT_LE(inputs.strokeBatches()->size(), 3u);
  }
}
