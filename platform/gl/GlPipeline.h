#pragma once
// A linked program with its blend state and its uniforms looked up by name:
// the GL form of a render pipeline. Sampler uniforms get texture units in the
// order they are bound with bindTexture().
//
// Thread contract: the context's thread only (see GpuContext).

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/gl/GlObject.h"

namespace lanternfly::platform {

class GlPipeline final {
public:
  enum class Blending { Off, PremultipliedOver };

  GlPipeline() = default;
  // Takes a linked program; labels it for GL debuggers and traces.
  GlPipeline(GlProgram program, std::string label, Blending blending);

  const std::string& label() const { return label_; }
  GLuint program() const { return program_.get(); }
  Blending blending() const { return blending_; }
  explicit operator bool() const { return static_cast<bool>(program_); }

  // Makes the program current with its blend state; texture units restart at 0.
  void use();

  // Uniform setters; a name the program does not use (or that the driver
  // optimised away) is ignored.
  void set(std::string_view name, float value) const;
  void set(std::string_view name, bool value) const;
  void setInt(std::string_view name, int value) const;
  void set(std::string_view name, std::array<float, 2> value) const;
  void set(std::string_view name, std::array<float, 4> value) const;
  // A 4x4 matrix given by columns.
  void setMatrix(std::string_view name, const std::array<float, 16>& columns) const;
  // Four vec4s (a quad's x, y, u, v per vertex) into a vec4[4] uniform.
  void setVec4Array(std::string_view name, const std::array<float, 16>& values) const;
  // A float[N] uniform, set whole.
  template <size_t N> void setFloatArray(std::string_view name, const std::array<float, N>& values) const {
    setFloats(name, values.data(), static_cast<GLsizei>(N));
  }
  // Binds `texture` to the next free unit and points the sampler `name` at it.
  void bindTexture(std::string_view name, GLuint texture);

  bool hasUniform(std::string_view name) const { return location(name) >= 0; }

private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  GLint location(std::string_view name) const;
  void setFloats(std::string_view name, const float* values, GLsizei count) const;

  GlProgram program_;
  std::string label_;
  Blending blending_ = Blending::Off;
  std::unordered_map<std::string, GLint, NameHash, std::equal_to<>> uniforms_;
  GLint nextUnit_ = 0;
};

} // namespace lanternfly::platform
