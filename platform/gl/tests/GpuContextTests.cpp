/*
 * Checks how a GpuContext is chosen, refused and destroyed, mostly through a scripted EGL driver
 * that can fail at a given step. The tests change the fake's fields between calls of create(),
 * then look at the platform picked, the error text or the number of contexts destroyed. The last
 * test uses the machine's real EGL and is skipped where there is none.
 */
#include "platform/gl/GpuContext.h"

#include <EGL/egl.h>
#include <GLES3/gl32.h>

#include <map>

#include <gtest/gtest.h>

#include "platform/gl/tests/GlTestSupport.h"

using namespace lanternfly::platform;

namespace {

// Pretends to be EGL: each display handle is an int in `displays`, with the
// outcome of each step scripted per display.
class FakeEgl final : public EglDriver {
public:
  struct Display {
    bool initializes = true;
    bool makesContext = true;
    std::string extensions = "EGL_KHR_no_config_context EGL_KHR_surfaceless_context";
  };
  std::string client = "EGL_EXT_platform_base EGL_MESA_platform_surfaceless EGL_EXT_platform_device";
  bool surfaceless = true;
  // Display handles are the addresses of these entries. A std::map does not move its entries, so a
  // handle stays valid while others are changed.
  std::map<std::string, Display> displays{{"surfaceless", {}}, {"device", {}}};
  std::string glExtensions = "GL_EXT_texture_format_BGRA8888 GL_EXT_read_format_bgra";
  int error = EGL_SUCCESS;
  void* current = nullptr;
  int contextsDestroyed = 0;
  // Its address is the handle of every context made here, so two contexts of one fake look alike
  // and the destroy count is what tells how many ended.
  int contextToken = 0;

  std::string clientExtensions() override { return client; }
  void* surfacelessDisplay() override { return surfaceless ? handle("surfaceless") : nullptr; }
  std::vector<void*> deviceDisplays() override { return {handle("device")}; }
  bool initialize(void* display, int& major, int& minor) override {
    major = 1;
    minor = 5;
    // Set even when the step succeeds, as createContext() does too, so after a failure lastError()
    // gives the code of the step reached last.
    error = EGL_NOT_INITIALIZED;
    return at(display).initializes;
  }
  std::string displayExtensions(void* display) override { return at(display).extensions; }
  void* createContext(void* display, int, int) override {
    error = EGL_BAD_MATCH;
    return at(display).makesContext ? &contextToken : nullptr;
  }
  bool makeCurrent(void*, void* context) override {
    current = context;
    return true;
  }
  void* currentContext() override { return current; }
  void destroyContext(void*, void*) override { ++contextsDestroyed; }
  int lastError() override { return error; }
  std::string glString(unsigned name) override {
    if (name == GL_EXTENSIONS) return glExtensions;
    return name == GL_VERSION ? "OpenGL ES 3.2 Fake" : "fake renderer";
  }

private:
  void* handle(const std::string& name) { return &displays.at(name); }
  Display& at(void* display) { return *static_cast<Display*>(display); }
};

// The message create() throws, or an empty string when it succeeds; the context made is then
// released at once.
std::string creationError(const std::shared_ptr<FakeEgl>& egl) {
  try {
    GpuContext::create(egl);
  } catch (const GpuContextError& error) {
    return error.what();
  }
  return "";
}

} // namespace

TEST(GpuContext, PrefersSurfacelessAndFallsBackToTheDevicePlatform) {
  auto egl = std::make_shared<FakeEgl>();
  EXPECT_EQ(GpuContext::create(egl)->platformName(), "surfaceless");

  // This display still initialises but yields no context, so create() has to move on to the next
  // platform.
  egl->displays["surfaceless"].makesContext = false;
  auto context = GpuContext::create(egl);
  EXPECT_EQ(context->platformName(), "device");
  EXPECT_EQ(context->glVersion(), "OpenGL ES 3.2 Fake");

  // Now the display itself is null, though its entry could make a context again: the fallback must
  // work from this step as well.
  egl->surfaceless = false;
  egl->displays["surfaceless"].makesContext = true;
  EXPECT_EQ(GpuContext::create(egl)->platformName(), "device");
}

TEST(GpuContext, ExplainsWhyNoContextCanBeHad) {
  // `setUp` is a plain function pointer, so the lambdas cannot capture and get the fake as an
  // argument. In the first case the fake would still hand out displays; the refusal has to come
  // from the client extension string.
  struct Case {
    const char* what;
    void (*setUp)(FakeEgl&);
    const char* expected;
  } cases[] = {
      {"no platforms", [](FakeEgl& e) { e.client = "EGL_EXT_platform_base"; },
       "no EGL display: neither the surfaceless nor the device platform is available"},
      {"no GLES 3.2 anywhere",
       [](FakeEgl& e) {
         // Both displays fail at the same step, and the expected message lists each platform's
         // reason in the order tried.
         e.displays["surfaceless"].makesContext = false;
         e.displays["device"].makesContext = false;
       },
       "no OpenGL ES 3.2 context; surfaceless: no OpenGL ES 3.2 context (EGL_BAD_MATCH); device: no OpenGL "
       "ES 3.2 context (EGL_BAD_MATCH)"},
      {"initialise fails, then no surfaceless contexts",
       [](FakeEgl& e) {
         // The two platforms fail at different steps: the first reason carries an EGL error name,
         // the second comes from the extension list and has none.
         e.displays["surfaceless"].initializes = false;
         e.displays["device"].extensions = "EGL_KHR_no_config_context";
       },
       "no OpenGL ES 3.2 context; surfaceless: eglInitialize failed (EGL_NOT_INITIALIZED); device: lacks "
       "config-less or surfaceless contexts"},
      {"no BGRA", [](FakeEgl& e) { e.glExtensions = "GL_EXT_read_format_bgra"; },
       "OpenGL ES context on surfaceless (fake renderer) lacks GL_EXT_texture_format_BGRA8888"},
  };
  for (const Case& c : cases) {
    auto egl = std::make_shared<FakeEgl>();
    c.setUp(*egl);
    EXPECT_EQ(creationError(egl), c.expected) << c.what;
  }
}

TEST(GpuContext, ReleasesAndDestroysItsContext) {
  auto egl = std::make_shared<FakeEgl>();
  {
    auto context = GpuContext::create(egl);
    EXPECT_NE(egl->current, nullptr);
    // Both contexts are alive together until the closing brace, where the later one goes first.
    auto second = GpuContext::create(egl);
  }
  EXPECT_EQ(egl->current, nullptr);
  EXPECT_EQ(egl->contextsDestroyed, 2);
  // A context refused for a missing extension is destroyed too.
  egl->glExtensions = "";
  // The GL extensions are read from a context already made, so the refusal has one to destroy and
  // the count goes from 2 to 3.
  EXPECT_FALSE(creationError(egl).empty());
  EXPECT_EQ(egl->contextsDestroyed, 3);
}

TEST(GpuContext, RealSurfacelessContextIsGles32) {
  std::string whyNot;
  auto context = lanternfly::testing::makeTestGpuContext(whyNot);
  if (!context) GTEST_SKIP() << "no EGL here: " << whyNot;
  EXPECT_NE(context->glVersion().find("OpenGL ES 3.2"), std::string::npos) << context->glVersion();
  EXPECT_TRUE(context->makeCurrent());
  GLint major = 0;
  // Asked of the driver directly, which also needs the context to be current on this thread.
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  EXPECT_EQ(major, 3);
}
