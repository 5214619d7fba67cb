#pragma once
// The few EGL calls GpuContext needs, behind an interface so the display and
// context selection logic can be tested with a fake. Handles are EGL's own
// opaque pointers (EGLDisplay, EGLContext) carried as void* so this header
// does not pull in the EGL headers; nullptr stands for EGL_NO_DISPLAY and
// EGL_NO_CONTEXT.
//
// Thread contract: as EGL's. Context calls act on the calling thread.

#include <memory>
#include <string>
#include <vector>

namespace lanternfly::platform {

class EglDriver {
public:
  virtual ~EglDriver() = default;

  // Client extensions (EGL_EXTENSIONS of EGL_NO_DISPLAY); empty when EGL has none.
  virtual std::string clientExtensions() = 0;
  // The Mesa surfaceless platform's display, or nullptr.
  virtual void* surfacelessDisplay() = 0;
  // One display per EGL device (EGL_EXT_platform_device); may be empty.
  virtual std::vector<void*> deviceDisplays() = 0;
  // eglInitialize. Returns false on failure (lastError() says why).
  virtual bool initialize(void* display, int& major, int& minor) = 0;
  virtual std::string displayExtensions(void* display) = 0;
  // Binds the GLES API and creates a config-less context of the version
  // asked for. nullptr on failure.
  virtual void* createContext(void* display, int major, int minor) = 0;
  // Makes `context` current without surfaces (nullptr releases). False on failure.
  virtual bool makeCurrent(void* display, void* context) = 0;
  virtual void* currentContext() = 0;
  virtual void destroyContext(void* display, void* context) = 0;
  // Frees the calling thread's EGL state (eglReleaseThread) once it is done
  // with EGL. Left to the thread's end, the library's per-thread destructor
  // frees it, and a thread that ends while the process exits then races the
  // library's own exit handlers over the same memory. Nothing by default.
  virtual void releaseThread() {}
  // The last EGL error code of this thread (eglGetError).
  virtual int lastError() = 0;
  // glGetString of the current context; empty when there is none.
  virtual std::string glString(unsigned name) = 0;

  // The real EGL of the process.
  static std::shared_ptr<EglDriver> system();
};

// "EGL_BAD_MATCH" and the like, for messages.
std::string eglErrorName(int code);

} // namespace lanternfly::platform
