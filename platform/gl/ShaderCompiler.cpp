/*
 * Turns GLSL source into shader and program handles; each step asks GL for its status and, on
 * failure, hands back the log and an empty handle.
 */
#include "platform/gl/ShaderCompiler.h"

#include <vector>

namespace lanternfly::platform {

namespace {

template <class Query, class Read> std::string infoLog(GLuint name, Query query, Read read) {
  GLint length = 0;
  query(name, GL_INFO_LOG_LENGTH, &length);
  // The length GL reports includes the closing NUL, so 1 is an empty log just as 0 is.
  if (length <= 1) {
    return "no log";
  }
  std::vector<char> text(static_cast<size_t>(length));
  read(name, length, nullptr, text.data());
  std::string log(text.data());
  while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) {
    log.pop_back();
  }
  return log;
}

} // namespace

GlShader compileShader(GLenum stage, std::string_view source, std::string& error) {
  GlShader shader(glCreateShader(stage));
  if (!shader) {
    error = "glCreateShader failed";
    return {};
  }
  const char* text = source.data();
  // A string_view need not end in NUL, so the length is passed rather than left for GL to find.
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(shader.get(), 1, &text, &length);
  glCompileShader(shader.get());
  GLint ok = GL_FALSE;
  glGetShaderiv(shader.get(), GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    error = infoLog(shader.get(), glGetShaderiv, glGetShaderInfoLog);
    return {};
  }
  return shader;
}

GlProgram linkProgram(const GlShader& vertex, const GlShader& fragment, std::string& error) {
  GlProgram program = GlProgram::generate();
  if (!program) {
    error = "glCreateProgram failed";
    return {};
  }
  glAttachShader(program.get(), vertex.get());
  glAttachShader(program.get(), fragment.get());
  glLinkProgram(program.get());
  // Detached whether or not the link worked: a shader still attached would outlive its own handle,
  // and a linked program no longer needs it.
  glDetachShader(program.get(), vertex.get());
  glDetachShader(program.get(), fragment.get());
  GLint ok = GL_FALSE;
  glGetProgramiv(program.get(), GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    error = infoLog(program.get(), glGetProgramiv, glGetProgramInfoLog);
    return {};
  }
  return program;
}

} // namespace lanternfly::platform
