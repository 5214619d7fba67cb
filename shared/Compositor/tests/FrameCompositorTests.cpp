/*
 * Checks when FrameCompositor::create succeeds and what it reports when it does not. Each test
 * takes a GL context from the shared fixture, and some pass an edited copy of the built-in shader
 * library. Failure is a null result; compositorMessagesDuring collects the messages issued while
 * the call runs, so silent and reported failures can be told apart.
 */
#include "shared/Compositor/FrameCompositor.h"

#include <gtest/gtest.h>

#include "shared/Compositor/tests/ShaderHarness.h"

using namespace lanternfly;

using FrameCompositorCreation = lanternfly::testing::GlContextTest;

TEST_F(FrameCompositorCreation, BuildsEveryPipelineFromTheEmbeddedLibrary) {
  auto compositor = FrameCompositor::create(context_, 1920, 1080);
  ASSERT_NE(compositor, nullptr);
  EXPECT_EQ(compositor->width(), 1920);
  EXPECT_EQ(compositor->height(), 1080);
  EXPECT_EQ(&compositor->device(), context_.get());
  EXPECT_TRUE(compositor->hasSpatialPipeline());
  EXPECT_TRUE(compositor->hasTwoHandDotsPipeline());
  EXPECT_TRUE(compositor->isDrawingEnabled());
}

TEST_F(FrameCompositorCreation, OptionalPassesMayBeMissingButRequiredOnesMayNot) {
  ShaderLibrary withoutOptional = ShaderLibrary::builtin();
  // With its fragment function absent, an optional pipeline is left out and creation still
  // succeeds; the has...Pipeline() getters tell which ones exist.
  withoutOptional.removeFunction("spatial_fs");
  withoutOptional.removeFunction("twoHandDots_fs");
  auto compositor = FrameCompositor::create(context_, 64, 64, withoutOptional);
  ASSERT_NE(compositor, nullptr);
  EXPECT_FALSE(compositor->hasSpatialPipeline());
  EXPECT_FALSE(compositor->hasTwoHandDotsPipeline());

  ShaderLibrary withoutStroke = ShaderLibrary::builtin();
  withoutStroke.removeFunction("stroke_fs");
  // A required function that is absent gives null with no message, unlike one that is present but
  // does not build, which is reported.
  auto messages = lanternfly::testing::compositorMessagesDuring([&] { EXPECT_EQ(FrameCompositor::create(context_, 64, 64, withoutStroke), nullptr); });
  EXPECT_TRUE(messages.empty());
}

TEST_F(FrameCompositorCreation, FailsWithTheDriversLogWhenAShaderDoesNotBuild) {
  // The two rows fail at different stages, and the message names a different thing for each: the
  // function when compiling fails, the pipeline when linking fails. The second row also shows that
  // an optional pass, once its function is present, must build or creation fails.
  struct Case {
    const char* function;
    const char* body;
    const char* expectedStart;
  } cases[] = {
      {"slide_fs", "void main() { fragColor = undeclared; }", "shader compile/link failed: slide_fs: "},
      // Compiles, but its output does not match what the vertex stage writes.
      {"spatial_fs", "in vec3 nowhere; out vec4 c; void main() { c = vec4(nowhere, 1.0); }",
       "shader compile/link failed: lanternfly.compositor.spatial: "},
  };
  for (const Case& c : cases) {
    ShaderLibrary broken = ShaderLibrary::builtin();
    broken.setFunction(c.function, c.body);
    auto messages = lanternfly::testing::compositorMessagesDuring([&] { EXPECT_EQ(FrameCompositor::create(context_, 64, 64, broken), nullptr); });
    // ASSERT ends the test here, because messages[0] is read next and an empty list has no such
    // element.
    ASSERT_EQ(messages.size(), 1u) << c.function;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(messages[0].rfind(c.expectedStart, 0), 0u) << messages[0];
    EXPECT_GT(messages[0].size(), std::string(c.expectedStart).size()) << "carries the driver's log";
  }
}

TEST_F(FrameCompositorCreation, RefusesAnEmptyOutput) {
  // A zero dimension and a null context both yield null.
  EXPECT_EQ(FrameCompositor::create(context_, 0, 1080), nullptr);
  EXPECT_EQ(FrameCompositor::create(nullptr, 1920, 1080), nullptr);
}
