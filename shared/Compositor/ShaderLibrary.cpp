/*
 * Builds the built-in library once from embedded name and text pairs, and assembles a stage's full
 * source on request from the header, the shared helpers where they apply, and the stored body.
 */
#include "shared/Compositor/ShaderLibrary.h"

namespace lanternfly {

namespace {

struct EmbeddedShader {
  const char* name;
  const char* text;
};

constexpr EmbeddedShader embeddedShaders[] = {
#include "shared/shaders/EmbeddedShaders.inc"
};

// Has to come first in the assembled source: GLSL allows only white space and comments before
// #version.
constexpr std::string_view header = "#version 320 es\nprecision highp float;\nprecision highp int;\n";

} // namespace

const ShaderLibrary& ShaderLibrary::builtin() {
  static const ShaderLibrary library = [] {
    ShaderLibrary made;
    for (const EmbeddedShader& shader : embeddedShaders) {
      // Kept apart from the functions, so "common" is neither listed by functionNames() nor found
      // by stageSource().
      if (std::string_view(shader.name) == "common") {
        made.common_ = shader.text;
      } else {
        made.setFunction(shader.name, shader.text);
      }
    }
    return made;
  }();
  return library;
}

void ShaderLibrary::removeFunction(std::string_view name) {
  auto found = functions_.find(name);
  if (found != functions_.end()) {
    functions_.erase(found);
  }
}

std::vector<std::string> ShaderLibrary::functionNames() const {
  std::vector<std::string> names;
  for (const auto& [name, body] : functions_) {
    names.push_back(name);
  }
  return names;
}

bool ShaderLibrary::isVertexFunction(std::string_view name) { return name.ends_with("_vs"); }

std::optional<std::string> ShaderLibrary::stageSource(std::string_view name) const {
  auto found = functions_.find(name);
  if (found == functions_.end()) {
    return std::nullopt;
  }
  std::string source(header);
  // Any name without the "_vs" ending gets the helpers, not just "_fs" ones.
  if (!isVertexFunction(name)) {
    source += common_;
    source += '\n';
  }
  source += "#line 1\n"; // driver logs then count lines of the function's own file
  source += found->second;
  return source;
}

} // namespace lanternfly
