#pragma once
// Helpers for tests that need a real GL context: a surfaceless llvmpipe
// context (software rendering forced, so pixel probes do not depend on a GPU
// driver) and pixel probes on BGRA buffers.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/PixelBuffer.h"
#include "platform/gl/GpuContext.h"

namespace lanternfly::testing {

// Tests leave nothing in the user's shader cache: the driver's on-disk cache
// is off unless LF_TEST_SHADER_CACHE names a folder for it (CTest gives each
// build tree one, so a build's tests compile each shader once rather than in
// every test).
inline void useTestShaderCache() {
  const char* folder = std::getenv("LF_TEST_SHADER_CACHE");
  if (folder != nullptr && *folder != '\0') {
    setenv("MESA_SHADER_CACHE_DIR", folder, 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "false", 1);
  } else {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  }
}

// One context for the whole test program (tests run on its main thread),
// released after the last test, so the driver's rendering threads are
// started once and stopped before the process exits rather than raced by the
// leak checker at exit.
class SharedTestGpuContext final : public ::testing::Environment {
public:
  static std::shared_ptr<platform::GpuContext>& slot() {
    static std::shared_ptr<platform::GpuContext> context;
    return context;
  }
  void TearDown() override { slot().reset(); }
};

inline ::testing::Environment* const sharedTestGpuContextEnvironment =
    ::testing::AddGlobalTestEnvironment(new SharedTestGpuContext());

// The context for this test program, or nullptr with the reason recorded for
// GTEST_SKIP when the machine has no EGL at all.
inline std::shared_ptr<platform::GpuContext> makeTestGpuContext(std::string& whyNot) {
  auto& context = SharedTestGpuContext::slot();
  if (!context) {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    useTestShaderCache();
    try {
      context = platform::GpuContext::create();
    } catch (const platform::GpuContextError& error) {
      whyNot = error.what();
      return nullptr;
    }
  }
  return context->makeCurrent() ? context : nullptr;
}

// A test that needs the real context; skipped where there is no EGL at all.
class GlContextTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string whyNot;
    context_ = makeTestGpuContext(whyNot);
    if (!context_) GTEST_SKIP() << "no EGL here: " << whyNot;
  }

  std::shared_ptr<platform::GpuContext> context_;
};

struct Bgra {
  int b, g, r, a;
};

inline Bgra pixelAt(const platform::PixelBuffer& buffer, int x, int y) {
  const uint8_t* p = buffer.row(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// True when every channel is within `tolerance` of the expected value.
inline ::testing::AssertionResult near(Bgra actual, Bgra expected, int tolerance = 2) {
  auto close = [&](int a, int e) { return std::abs(a - e) <= tolerance; };
  if (close(actual.b, expected.b) && close(actual.g, expected.g) && close(actual.r, expected.r) &&
      close(actual.a, expected.a)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "BGRA (" << actual.b << ", " << actual.g << ", " << actual.r << ", "
                                       << actual.a << ") expected (" << expected.b << ", " << expected.g << ", "
                                       << expected.r << ", " << expected.a << ") +-" << tolerance;
}

} // namespace lanternfly::testing
