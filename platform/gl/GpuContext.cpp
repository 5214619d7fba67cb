/*
 * Finds an EGL display that works without a window and makes an OpenG ES 3.2 context current on
 * the calling thread. create() tries the surfaceless display before the device displays and keeps
 * the first one that passes each EGL step. The reasons for the rejected ones are collected for the
 * exception text. The finished object reads its GL strings once and answers extension queries from
 * them.
 */
#include "platform/gl/GpuContext.h"

#include <GLES3/gl32.h>

#include <fmt/format.h>

#include <vector>

namespace lanternfly::platform {

namespace {

// Compares whole space-separated words, because one extension name can be the beginning of
// another: "GL_EXT_foo" must not be found in "GL_EXT_foo_bar". An empty list contains nothing.
bool hasWord(std::string_view list, std::string_view word) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string_view::npos) {
      end = list.size();
    }
    if (list.substr(start, end - start) == word) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The platform name travels with the display for the error texts and for platformName().
struct Candidate {
  void* display;
  std::string platform;
};

// A platform is asked for a display only if the client extensions list it. The order of the result
// is the order of preference.
std::vector<Candidate> candidateDisplays(EglDriver& egl) {
  std::string client = egl.clientExtensions();
  std::vector<Candidate> candidates;
  if (hasWord(client, "EGL_MESA_platform_surfaceless")) {
    if (void* display = egl.surfacelessDisplay()) {
      candidates.push_back({display, "surfaceless"});
    }
  }
  if (hasWord(client, "EGL_EXT_platform_device")) {
    for (void* display : egl.deviceDisplays()) {
      candidates.push_back({display, "device"});
    }
  }
  return candidates;
}

// GLES 3.2 is core, but BGRA textures and BGRA readback are extensions: the
// compositor's output is BGRA end to end.
constexpr const char* requiredGlExtensions[] = {"GL_EXT_texture_format_BGRA8888", "GL_EXT_read_format_bgra"};

} // namespace

std::shared_ptr<GpuContext> GpuContext::create(std::shared_ptr<EglDriver> driver) {
  EglDriver& egl = *driver;
  std::vector<Candidate> candidates = candidateDisplays(egl);
  if (candidates.empty()) {
    throw GpuContextError("no EGL display: neither the surfaceless nor the device platform is available");
  }
  // Each reason starts with "; " so that it can follow the final message directly: "no OpenGL ES
  // 3.2 context; surfaceless: eglInitialize failed (EGL_NOT_INITIALIZED)".
  std::string failures;
  for (const Candidate& candidate : candidates) {
    int major = 0;
    int minor = 0;
    if (!egl.initialize(candidate.display, major, minor)) {
      failures += fmt::format("; {}: eglInitialize failed ({})", candidate.platform, eglErrorName(egl.lastError()));
      continue;
    }
    std::string extensions = egl.displayExtensions(candidate.display);
    // The first extension allows createContext() to pass no config, the second allows
    // makeCurrent() to pass no surfaces.
    if (!hasWord(extensions, "EGL_KHR_no_config_context") || !hasWord(extensions, "EGL_KHR_surfaceless_context")) {
      failures += fmt::format("; {}: lacks config-less or surfaceless contexts", candidate.platform);
      continue;
    }
    void* context = egl.createContext(candidate.display, 3, 2);
    if (!context) {
      failures += fmt::format("; {}: no OpenGL ES 3.2 context ({})", candidate.platform, eglErrorName(egl.lastError()));
      continue;
    }
    if (!egl.makeCurrent(candidate.display, context)) {
      // The error is read before destroyContext(), since a further EGL call would overwrite it.
      failures += fmt::format("; {}: eglMakeCurrent failed ({})", candidate.platform, eglErrorName(egl.lastError()));
      egl.destroyContext(candidate.display, context);
      continue;
    }
    // From here `made` owns the context, so the throw below also releases and destroys it. The
    // constructor is private, which rules out std::make_shared.
    std::shared_ptr<GpuContext> made(new GpuContext(driver, candidate.display, context, candidate.platform));
    for (const char* name : requiredGlExtensions) {
      // A missing GL extension ends the search with an exception; the remaining displays are not
      // tried.
      if (!made->hasGlExtension(name)) {
        throw GpuContextError(fmt::format("OpenGL ES context on {} ({}) lacks {}", candidate.platform,
                                          made->glRenderer(), name));
      }
    }
    return made;
  }
  throw GpuContextError("no OpenGL ES 3.2 context" + failures);
}

// The context must already be current, because the GL strings are read from it. The body uses
// driver_, as the parameter has been moved from.
GpuContext::GpuContext(std::shared_ptr<EglDriver> driver, void* display, void* context, std::string platformName)
    : driver_(std::move(driver)), display_(display), context_(context), platformName_(std::move(platformName)),
      ownerThread_(std::this_thread::get_id()) {
  glVersion_ = driver_->glString(GL_VERSION);
  glRenderer_ = driver_->glString(GL_RENDERER);
  glExtensions_ = driver_->glString(GL_EXTENSIONS);
}

GpuContext::~GpuContext() {
  // Only this context is released; another one that is current on the thread stays so. EGL would
  // put off destroying a context that is still current.
  if (driver_->currentContext() == context_) {
    driver_->makeCurrent(display_, nullptr);
  }
  // The display stays initialised: EGL displays are shared per process and
  // terminating one would pull the rug from other contexts on it.
  driver_->destroyContext(display_, context_);
  // A thread left with no context current is done with EGL for now (a
  // later context gets fresh state).
  if (!driver_->currentContext()) {
    driver_->releaseThread();
  }
}

// The current context is looked up per thread. ownerThread_ is not compared here, so staying on
// the right thread is up to the caller.
bool GpuContext::makeCurrent() {
  if (driver_->currentContext() == context_) {
    return true;
  }
  return driver_->makeCurrent(display_, context_);
}

bool GpuContext::hasGlExtension(std::string_view name) const { return hasWord(glExtensions_, name); }

} // namespace lanternfly::platform
