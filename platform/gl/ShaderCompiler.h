#pragma once
// Compiling GLSL ES stages and linking programs, with the driver's log on
// failure. Call on the context's thread.

#include <string>
#include <string_view>

#include "platform/gl/GlObject.h"

namespace lanternfly::platform {

// Compiles one stage (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER). On failure
// returns an empty handle and puts the driver's info log in `error`.
GlShader compileShader(GLenum stage, std::string_view source, std::string& error);

// Links a vertex and a fragment stage. On failure returns an empty handle and
// puts the driver's info log in `error`.
GlProgram linkProgram(const GlShader& vertex, const GlShader& fragment, std::string& error);

} // namespace lanternfly::platform
