#pragma once
// A headless OpenGL ES 3.2 context through EGL: the Mesa surfaceless platform
// first (no window system, no DRM device needed; llvmpipe where there is no
// GPU), the EGL device platform as a fall-back. Rendering goes to textures
// and framebuffer objects only; there are no surfaces.
//
// Thread contract: created on the thread that will render with it (the frame
// pump's queue) and left current there; every GL call through this context,
// and its destruction, happen on that thread. GL objects of the context
// never cross to another thread.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/gl/EglDriver.h"

namespace lanternfly::platform {

// Creation failed: no EGL display, no GLES 3.2 context, or a required
// extension missing. what() says which, with the EGL error.
class GpuContextError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class GpuContext final {
public:
  // What the application shows (and then stops) when there is no context.
  static constexpr std::string_view unavailableMessage =
      "OpenGL ES 3.2 is required and unavailable on this system.";

  // Creates the context and makes it current on the calling thread.
  // Throws GpuContextError when none can be had.
  static std::shared_ptr<GpuContext> create(std::shared_ptr<EglDriver> driver = EglDriver::system());

  ~GpuContext();
  GpuContext(const GpuContext&) = delete;
  GpuContext& operator=(const GpuContext&) = delete;

  // Makes the context current on the calling thread when it is not already.
  // Returns false on failure (the caller skips its GL work for that call).
  bool makeCurrent();

  // "surfaceless" or "device".
  const std::string& platformName() const { return platformName_; }
  const std::string& glVersion() const { return glVersion_; }
  const std::string& glRenderer() const { return glRenderer_; }
  bool hasGlExtension(std::string_view name) const;
  std::thread::id ownerThread() const { return ownerThread_; }

private:
  GpuContext(std::shared_ptr<EglDriver> driver, void* display, void* context, std::string platformName);

  const std::shared_ptr<EglDriver> driver_;
  void* const display_;
  void* const context_;
  const std::string platformName_;
  const std::thread::id ownerThread_;
  // Known once the context is current, right after construction.
  std::string glVersion_;
  std::string glRenderer_;
  std::string glExtensions_;
};

} // namespace lanternfly::platform
