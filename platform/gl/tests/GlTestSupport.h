#pragma once
// Helpers for tests that need a real GL context: a surfaceless llvmpipe
// context (software rendering forced, so pixel probes do not depend on a GPU
// driver) and pixel probes on BGRA buffers.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "platform/PixelBuffer.h"
#include "platform/gl/GpuContext.h"

namespace lanternfly::testing {

// The context for this test thread, or nullptr with the reason recorded for
// GTEST_SKIP when the machine has no EGL at all.
inline std::shared_ptr<platform::GpuContext> makeTestGpuContext(std::string& whyNot) {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  try {
    return platform::GpuContext::create();
  } catch (const platform::GpuContextError& error) {
    whyNot = error.what();
    return nullptr;
  }
}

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
