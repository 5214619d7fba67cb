/*
 * Forwards the EglDriver interface to the process's real EGL and OpenGL ES libraries, and turns
 * EGL error codes into text. Null strings become empty ones and EGL's "none" handles become
 * nullptr, so callers need no EGL headers. A display has to be initialised before a context is
 * created on it, and glString() reads whichever context is current on the calling thread. The
 * driver object holds no state of its own, so one instance serves the whole process.
 */
#include "platform/gl/EglDriver.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl32.h>

#include <fmt/format.h>

namespace lanternfly::platform {

namespace {

class SystemEglDriver final : public EglDriver {
public:
  std::string clientExtensions() override {
    const char* text = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    return text ? text : "";
  }

  void* surfacelessDisplay() override {
    return eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }

  std::vector<void*> deviceDisplays() override {
    // An extension function is looked up at run time, as the EGL library need not export it for
    // linking.
    auto query = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    if (!query) {
      return {};
    }
    EGLint count = 0;
    // With no array to fill, this call only reports how many devices there are.
    if (!query(0, nullptr, &count) || count <= 0) {
      return {};
    }
    std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
    // The second call writes `count` again with the number of devices really returned. The loop
    // below goes by that, not by the size of the vector.
    if (!query(count, devices.data(), &count)) {
      return {};
    }
    std::vector<void*> displays;
    for (EGLint i = 0; i < count; ++i) {
      EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[static_cast<size_t>(i)], nullptr);
      // A device without a display is left out, so the result can be shorter than the device list.
      if (display != EGL_NO_DISPLAY) {
        displays.push_back(display);
      }
    }
    return displays;
  }

  bool initialize(void* display, int& major, int& minor) override {
    EGLint ma = 0;
    EGLint mi = 0;
    bool ok = eglInitialize(display, &ma, &mi) == EGL_TRUE;
    // Written on failure too: both are 0 if EGL left them untouched.
    major = ma;
    minor = mi;
    return ok;
  }

  std::string displayExtensions(void* display) override {
    const char* text = eglQueryString(display, EGL_EXTENSIONS);
    return text ? text : "";
  }

  void* createContext(void* display, int major, int minor) override {
    // The bound API is per-thread state and decides what kind of context eglCreateContext makes,
    // so it is set each time in case other code on this thread bound another one.
    if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) {
      return nullptr;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor, EGL_NONE};
    // Passing no config needs EGL_KHR_no_config_context, which GpuContext::create checks before it
    // calls this.
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    return context == EGL_NO_CONTEXT ? nullptr : context;
  }

  bool makeCurrent(void* display, void* context) override {
    return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context ? context : EGL_NO_CONTEXT) == EGL_TRUE;
  }

  void* currentContext() override {
    EGLContext context = eglGetCurrentContext();
    return context == EGL_NO_CONTEXT ? nullptr : context;
  }

  void destroyContext(void* display, void* context) override { eglDestroyContext(display, context); }

  void releaseThread() override { eglReleaseThread(); }

  // eglGetError also resets the code to EGL_SUCCESS, so ask once, directly after the call that
  // failed.
  int lastError() override { return eglGetError(); }

  std::string glString(unsigned name) override {
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
  }
};

} // namespace

std::shared_ptr<EglDriver> EglDriver::system() {
  static const std::shared_ptr<EglDriver> driver = std::make_shared<SystemEglDriver>();
  return driver;
}

// Codes outside the list are shown in hex, padded to four digits: 10 gives "EGL error 0x000A".
std::string eglErrorName(int code) {
  switch (code) {
  case EGL_SUCCESS: return "EGL_SUCCESS";
  case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
  case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
  case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
  case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
  case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
  case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
  case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
  case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
  case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
  case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
  case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
  case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
  case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
  case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
  default: return fmt::format("EGL error 0x{:04X}", code);
  }
}

} // namespace lanternfly::platform
