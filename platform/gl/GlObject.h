#pragma once
// Owning handles for GL objects: one name each, deleted when the handle goes.
// Move-only. A handle must be destroyed on the thread where its context is
// current (see GpuContext), like every other GL call.

#include <GLES3/gl32.h>
#include <GLES2/gl2ext.h> // GL_BGRA_EXT

#include <utility>

namespace lanternfly::platform {

template <class Traits> class GlObject final {
public:
  GlObject() = default;
  explicit GlObject(GLuint name) : name_(name) {}
  ~GlObject() { reset(); }
  GlObject(GlObject&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
  GlObject& operator=(GlObject&& other) noexcept {
    if (this != &other) {
      reset();
      name_ = std::exchange(other.name_, 0);
    }
    return *this;
  }
  GlObject(const GlObject&) = delete;
  GlObject& operator=(const GlObject&) = delete;

  // A fresh object of this kind (glGen*/glCreate*); 0 inside when GL refused.
  static GlObject generate() { return GlObject(Traits::make()); }

  GLuint get() const { return name_; }
  explicit operator bool() const { return name_ != 0; }
  void reset() {
    if (name_) {
      Traits::destroy(name_);
      name_ = 0;
    }
  }

private:
  GLuint name_ = 0;
};

struct GlTextureTraits {
  static GLuint make() { GLuint n = 0; glGenTextures(1, &n); return n; }
  static void destroy(GLuint n) { glDeleteTextures(1, &n); }
};
struct GlFramebufferTraits {
  static GLuint make() { GLuint n = 0; glGenFramebuffers(1, &n); return n; }
  static void destroy(GLuint n) { glDeleteFramebuffers(1, &n); }
};
struct GlBufferTraits {
  static GLuint make() { GLuint n = 0; glGenBuffers(1, &n); return n; }
  static void destroy(GLuint n) { glDeleteBuffers(1, &n); }
};
struct GlVertexArrayTraits {
  static GLuint make() { GLuint n = 0; glGenVertexArrays(1, &n); return n; }
  static void destroy(GLuint n) { glDeleteVertexArrays(1, &n); }
};
struct GlProgramTraits {
  static GLuint make() { return glCreateProgram(); }
  static void destroy(GLuint n) { glDeleteProgram(n); }
};
struct GlShaderTraits {
  static GLuint make() { return 0; } // shaders are made with a stage: glCreateShader
  static void destroy(GLuint n) { glDeleteShader(n); }
};

using GlTexture = GlObject<GlTextureTraits>;
using GlFramebuffer = GlObject<GlFramebufferTraits>;
using GlBuffer = GlObject<GlBufferTraits>;
using GlVertexArray = GlObject<GlVertexArrayTraits>;
using GlProgram = GlObject<GlProgramTraits>;
using GlShader = GlObject<GlShaderTraits>;

} // namespace lanternfly::platform
