#pragma once
// The compositor's shader functions as GLSL ES 3.20 text, one entry per
// function name ("quad_vs", "slide_fs", ...): names ending in "_vs" are vertex
// stages, "_fs" fragment stages. Fragment stages are compiled with the shared
// helpers ("common") in front. The built-in library is the text of
// shared/shaders/, embedded at build time; tests make altered copies.
//
// A plain value; build it on any thread, compile it on the GL thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternfly {

class ShaderLibrary final {
public:
  // The embedded library (made once).
  static const ShaderLibrary& builtin();

  void setFunction(std::string name, std::string body) { functions_[std::move(name)] = std::move(body); }
  void removeFunction(std::string_view name);
  bool hasFunction(std::string_view name) const { return functions_.find(name) != functions_.end(); }
  std::vector<std::string> functionNames() const;

  // The complete source of one function's stage (version and precision
  // header, the shared helpers for fragment stages, the body), or nothing
  // when the library lacks the function.
  std::optional<std::string> stageSource(std::string_view name) const;

  static bool isVertexFunction(std::string_view name);

private:
  std::string common_;
  std::map<std::string, std::string, std::less<>> functions_;
};

} // namespace lanternfly
