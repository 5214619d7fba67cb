/*
 * Wraps a linked program so that uniforms can be set by name. The constructor asks GL once for the
 * active uniforms and keeps their locations, and the setters only look them up. Call use() first:
 * glUniform* acts on the current program, and use() also restarts the texture units that
 * bindTexture() hands out.
 */
#include "platform/gl/GlPipeline.h"

#include <algorithm>
#include <vector>

namespace lanternfly::platform {

GlPipeline::GlPipeline(GlProgram program, std::string label, Blending blending)
    : program_(std::move(program)), label_(std::move(label)), blending_(blending) {
  GLuint name = program_.get();
  glObjectLabel(GL_PROGRAM, name, static_cast<GLsizei>(label_.size()), label_.data());
  GLint count = 0;
  GLint longest = 0;
  glGetProgramiv(name, GL_ACTIVE_UNIFORMS, &count);
  glGetProgramiv(name, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
  // At least one byte, so that there is a valid buffer even for a program without uniforms.
  std::vector<char> buffer(static_cast<size_t>(std::max(longest, 1)));
  for (GLint i = 0; i < count; ++i) {
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(name, static_cast<GLuint>(i), longest, &length, &size, &type, buffer.data());
    std::string uniform(buffer.data(), static_cast<size_t>(length));
    // GL reports an array as "weights[0]"; it is stored as "weights", which glGetUniformLocation
    // accepts for its first element.
    if (uniform.ends_with("[0]")) {
      uniform.resize(uniform.size() - 3); // arrays are set whole, by their base name
    }
    uniforms_[uniform] = glGetUniformLocation(name, uniform.c_str());
  }
}

void GlPipeline::use() {
  glUseProgram(program_.get());
  if (blending_ == Blending::PremultipliedOver) {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Source colours already carry their alpha, hence the factor of one. A source of 0.5 at alpha
    // 0.5 over 0.4 gives 0.5 + 0.4 * 0.5 = 0.7.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
  nextUnit_ = 0;
}

GLint GlPipeline::location(std::string_view name) const {
  auto found = uniforms_.find(name);
  // GL silently ignores a glUniform* call on location -1, which is why the setters need no check.
  return found == uniforms_.end() ? -1 : found->second;
}

void GlPipeline::set(std::string_view name, float value) const { glUniform1f(location(name), value); }

void GlPipeline::set(std::string_view name, bool value) const { glUniform1i(location(name), value ? 1 : 0); }

void GlPipeline::setInt(std::string_view name, int value) const { glUniform1i(location(name), value); }

void GlPipeline::setFloats(std::string_view name, const float* values, GLsizei count) const {
  glUniform1fv(location(name), count, values);
}

void GlPipeline::set(std::string_view name, std::array<float, 2> value) const {
  glUniform2fv(location(name), 1, value.data());
}

void GlPipeline::set(std::string_view name, std::array<float, 4> value) const {
  glUniform4fv(location(name), 1, value.data());
}

void GlPipeline::setMatrix(std::string_view name, const std::array<float, 16>& columns) const {
  // No transpose, as the values already come column by column.
  glUniformMatrix4fv(location(name), 1, GL_FALSE, columns.data());
}

void GlPipeline::setVec4Array(std::string_view name, const std::array<float, 16>& values) const {
  glUniform4fv(location(name), 4, values.data());
}

void GlPipeline::bindTexture(std::string_view name, GLuint texture) {
  // The first texture after use() gets unit 0, the next unit 1. The unit stays active afterwards,
  // so a texture bound elsewhere before the draw, as an upload does, would replace this one.
  // Finish uploads first.
  GLint unit = nextUnit_++;
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_2D, texture);
  glUniform1i(location(name), unit);
}

} // namespace lanternfly::platform
