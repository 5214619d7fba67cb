#include "shared/Compositor/CompositorPipelines.h"

#include <map>

#include "platform/Log.h"
#include "platform/gl/RenderTarget.h"
#include "platform/gl/ShaderCompiler.h"

namespace lanternfly {

using platform::GlPipeline;
using platform::GlShader;
using Blending = GlPipeline::Blending;

namespace {

using CompiledLibrary = std::map<std::string, GlShader, std::less<>>;

// Compiles every function; false (logged) at the first that fails.
bool compileLibrary(const ShaderLibrary& library, const platform::Logger& log, CompiledLibrary& compiled) {
  for (const std::string& name : library.functionNames()) {
    std::string error;
    GLenum stage = ShaderLibrary::isVertexFunction(name) ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER;
    GlShader shader = platform::compileShader(stage, *library.stageSource(name), error);
    if (!shader) {
      log.error("shader compile/link failed: {}", platform::Log::pub(name + ": " + error));
      return false;
    }
    compiled.emplace(name, std::move(shader));
  }
  return true;
}

// Links one pipeline; an empty one (logged) when linking fails.
GlPipeline link(const CompiledLibrary& compiled, const char* vertex, const char* fragment, const char* label,
                Blending blending, const platform::Logger& log) {
  std::string error;
  platform::GlProgram program = platform::linkProgram(compiled.at(vertex), compiled.at(fragment), error);
  if (!program) {
    log.error("shader compile/link failed: {}", platform::Log::pub(std::string(label) + ": " + error));
    return {};
  }
  return GlPipeline(std::move(program), label, blending);
}

constexpr const char* requiredFunctions[] = {"quad_vs",     "slide_vs",    "stroke_vs",   "textured_fs",
                                             "slide_fs",    "backdrop_fs", "pinchBar_fs", "stroke_fs",
                                             "blur_fs",     "downsample_fs"};

} // namespace

std::unique_ptr<CompositorPipelines> CompositorPipelines::build(const ShaderLibrary& library,
                                                                const platform::Logger& log) {
  CompiledLibrary compiled;
  if (!compileLibrary(library, log, compiled)) {
    return nullptr;
  }
  for (const char* name : requiredFunctions) {
    if (!compiled.contains(name)) {
      return nullptr;
    }
  }
  std::unique_ptr<CompositorPipelines> p(new CompositorPipelines());
  struct Spec {
    GlPipeline& field;
    const char* vertex;
    const char* fragment;
    const char* label;
    Blending blending;
  } specs[] = {
      {p->camera, "quad_vs", "textured_fs", "lanternfly.compositor.camera", Blending::Off},
      {p->overlay, "slide_vs", "slide_fs", "lanternfly.compositor.overlay", Blending::PremultipliedOver},
      {p->backdrop, "slide_vs", "backdrop_fs", "lanternfly.compositor.backdrop", Blending::PremultipliedOver},
      {p->pinchIndicator, "slide_vs", "pinchBar_fs", "lanternfly.compositor.pinchIndicator",
       Blending::PremultipliedOver},
      {p->stroke, "stroke_vs", "stroke_fs", "lanternfly.compositor.stroke", Blending::PremultipliedOver},
      {p->annotation, "quad_vs", "textured_fs", "lanternfly.compositor.annotation", Blending::PremultipliedOver},
      {p->spatial, "quad_vs", "spatial_fs", "lanternfly.compositor.spatial", Blending::PremultipliedOver},
      {p->twoHandDots, "quad_vs", "twoHandDots_fs", "lanternfly.compositor.twoHandDots",
       Blending::PremultipliedOver},
      {p->downsample, "quad_vs", "downsample_fs", "lanternfly.compositor.downsample", Blending::Off},
      {p->blur, "quad_vs", "blur_fs", "lanternfly.compositor.blur", Blending::Off},
  };
  for (Spec& spec : specs) {
    if (!compiled.contains(spec.fragment)) {
      continue; // only the two optional pipelines can get here
    }
    spec.field = link(compiled, spec.vertex, spec.fragment, spec.label, spec.blending, log);
    if (!spec.field) {
      return nullptr;
    }
  }

  p->quadVertexArray_ = platform::GlVertexArray::generate();
  p->strokeVertexArray_ = platform::GlVertexArray::generate();
  p->strokeBuffer_ = platform::GlBuffer::generate();
  glBindVertexArray(p->strokeVertexArray_.get());
  glBindBuffer(GL_ARRAY_BUFFER, p->strokeBuffer_.get());
  constexpr GLsizei stride = 6 * sizeof(float);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(2 * sizeof(float)));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return p;
}

void CompositorPipelines::drawQuad(GlPipeline& pipeline, const CompositeGeometry::Quad& quad) {
  glBindVertexArray(quadVertexArray_.get());
  pipeline.setVec4Array("verts", quad);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void CompositorPipelines::drawStrokeStrip(std::span<const float> vertices, int vertexCount) {
  glBindVertexArray(strokeVertexArray_.get());
  glBindBuffer(GL_ARRAY_BUFFER, strokeBuffer_.get());
  // Re-specifying the store orphans the previous batch's data instead of
  // waiting for the draw that still reads it.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size_bytes()), vertices.data(), GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, vertexCount);
  glBindVertexArray(0);
}

void CompositorPipelines::warmUp(GLuint texture) {
  platform::RenderTarget target = platform::RenderTarget::create(8, 8);
  if (!target) {
    return;
  }
  target.bindForDrawing();
  const CompositeGeometry::Quad quad = CompositeGeometry::paddedQuad(false, false, 0);
  const CompositeGeometry::Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (GlPipeline* pipeline : {&camera, &overlay, &backdrop, &pinchIndicator, &annotation, &spatial, &twoHandDots,
                               &downsample, &blur}) {
    if (!*pipeline) {
      continue;
    }
    pipeline->use();
    for (const char* sampler : {"tex", "blurredCam", "modelTex", "bgTex"}) {
      if (pipeline->hasUniform(sampler)) {
        pipeline->bindTexture(sampler, texture);
      }
    }
    pipeline->setMatrix("mvp", identity);
    pipeline->setInt("factor", 2);
    pipeline->setInt("tapCount", 2);
    drawQuad(*pipeline, quad);
  }
  stroke.use();
  stroke.setMatrix("mvp", identity);
  const float strip[24] = {-1, -1, 0, 1, 2, 1, 1, -1, 0, 1, 2, 1, -1, 1, 0, 1, 2, 1, 1, 1, 0, 1, 2, 1};
  drawStrokeStrip(strip, 4);
  glFinish();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace lanternfly
