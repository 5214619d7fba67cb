/*
 * Builds the shader pipelines of the composite pass and issues their quad, stroke and blit draws.
 * build compiles the whole library, links a table of pipelines and sets up the vertex arrays, the
 * stroke buffer and the read framebuffer that the other methods share. Quads travel as a uniform
 * array, while stroke vertices go through the one buffer, refilled by each stroke call. warmUp
 * then runs the pipelines and blits once on a small target, so that the driver's first-use work is
 * done early. Everything here needs a current GL context, and drawing goes to whichever
 * framebuffer is bound.
 */
#include "shared/Compositor/CompositorPipelines.h"

#include <cmath>
#include <map>
#include <utility>

#include "platform/Log.h"
#include "platform/gl/BgraTexture.h"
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
  // The stage is chosen from the function's name, and the shaders are kept under that name for
  // link to find. After a failure the map is left partly filled, and build drops it.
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
  // at() throws for an unknown name, so both names must be in the map. build makes sure of that:
  // the vertex functions are in requiredFunctions, and each fragment function is looked up just
  // before linking.
  platform::GlProgram program = platform::linkProgram(compiled.at(vertex), compiled.at(fragment), error);
  if (!program) {
    log.error("shader compile/link failed: {}", platform::Log::pub(std::string(label) + ": " + error));
    return {};
  }
  return GlPipeline(std::move(program), label, blending);
}

// Covers each function named in build's table except spatial_fs and twoHandDots_fs. A library
// without those two still builds, and their pipelines stay empty. A new pipeline that must exist
// needs its functions added here, or its absence is skipped silently.
constexpr const char* requiredFunctions[] = {
    "quad_vs",     "slide_vs",  "stroke_vs", "textured_fs", "slide_fs", "paneInterior_fs", "paneInteriorOpaque_fs",
    "paneShadow_fs", "backdrop_fs", "pinchBar_fs", "stroke_fs", "blur_fs", "downsample_fs"};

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
  // field is a reference into *p, so assigning the link result fills the pipeline member directly.
  struct Spec {
    GlPipeline& field;
    const char* vertex;
    const char* fragment;
    const char* label;
    Blending blending;
  } specs[] = {
      {p->camera, "quad_vs", "textured_fs", "lanternfly.compositor.camera", Blending::Off},
      {p->overlay, "slide_vs", "slide_fs", "lanternfly.compositor.overlay", Blending::PremultipliedOver},
      {p->paneInterior, "slide_vs", "paneInterior_fs", "lanternfly.compositor.paneInterior",
       Blending::PremultipliedOver},
      {p->paneInteriorOpaque, "slide_vs", "paneInteriorOpaque_fs", "lanternfly.compositor.paneInteriorOpaque",
       Blending::PremultipliedOver},
      {p->paneShadow, "slide_vs", "paneShadow_fs", "lanternfly.compositor.paneShadow", Blending::PremultipliedOver},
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
    // An optional pipeline may be absent, but once its fragment function exists a failed link
    // fails the whole build, as for the others.
    spec.field = link(compiled, spec.vertex, spec.fragment, spec.label, spec.blending, log);
    if (!spec.field) {
      return nullptr;
    }
  }

  // No attributes are enabled on this array, because the quad's corners come from a uniform. It
  // exists because a core profile refuses to draw without a bound vertex array.
  p->quadVertexArray_ = platform::GlVertexArray::generate();
  p->strokeVertexArray_ = platform::GlVertexArray::generate();
  p->strokeBuffer_ = platform::GlBuffer::generate();
  p->readFramebuffer_ = platform::GlFramebuffer::generate();
  glBindVertexArray(p->strokeVertexArray_.get());
  // The buffer has to be bound before the attribute pointers are set: each glVertexAttribPointer
  // call records the buffer bound at that moment in the vertex array.
  glBindBuffer(GL_ARRAY_BUFFER, p->strokeBuffer_.get());
  // One vertex is six floats, 24 bytes: two at location 0, then four at location 1 starting at
  // byte 8. This must agree with StrokeBatch::floatsPerVertex and the stroke_vs inputs.
  constexpr GLsizei stride = 6 * sizeof(float);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(2 * sizeof(float)));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return p;
}

// The pipeline must already be in use, since this only sets verts and draws. The 16 floats go up
// as four vec4, one per strip vertex. The quad's vertex array stays bound afterwards.
void CompositorPipelines::drawQuad(GlPipeline& pipeline, const CompositeGeometry::Quad& quad) {
  glBindVertexArray(quadVertexArray_.get());
  pipeline.setVec4Array("verts", quad);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void CompositorPipelines::drawStrokeStrip(std::span<const float> vertices, int vertexCount) {
  glBindVertexArray(strokeVertexArray_.get());
  // Binding the vertex array does not restore GL_ARRAY_BUFFER, which glBufferData writes through,
  // so the buffer is bound separately. vertices must hold at least six floats for each of
  // vertexCount vertices.
  glBindBuffer(GL_ARRAY_BUFFER, strokeBuffer_.get());
  // Re-specifying the store orphans the previous batch's data instead of
  // waiting for the draw that still reads it.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size_bytes()), vertices.data(), GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, vertexCount);
  glBindVertexArray(0);
}

// Works in two passes: first it gathers all drawable strips into one array, merging neighbours
// that draw alike into runs, then it uploads once and draws run by run. beforeEach sees only the
// first batch of a run, so drawsAlike must return true only when both batches need the same state.
// beforeEach returns false to skip its run, and must leave the stroke vertex array bound.
void CompositorPipelines::drawStrokeStrips(std::span<const StrokeBatch> batches,
                                           const std::function<bool(const StrokeBatch&, const StrokeBatch&)>& drawsAlike,
                                           const std::function<bool(const StrokeBatch&)>& beforeEach) {
  constexpr size_t floats = StrokeBatch::floatsPerVertex;
  strokeVertices_.clear();
  strokeRuns_.clear();
  auto vertexCount = [&] { return static_cast<GLint>(strokeVertices_.size() / floats); };
  auto repeatVertex = [&](size_t at) {
    strokeVertices_.insert(strokeVertices_.end(), strokeVertices_.begin() + static_cast<std::ptrdiff_t>(at * floats),
                           strokeVertices_.begin() + static_cast<std::ptrdiff_t>((at + 1) * floats));
  };
  const StrokeBatch* previous = nullptr;
  for (const StrokeBatch& batch : batches) {
    // An undrawable batch leaves previous untouched, so the drawable strips on either side of it
    // can still share a run.
    if (!batch.isDrawable()) {
      continue;
    }
    const bool joins = previous != nullptr && drawsAlike(*previous, batch);
    previous = &batch;
    if (!joins) {
      // The count is filled in below, once the strip's vertices are appended. The batch pointer
      // refers to the caller's span and is read only during this call.
      strokeRuns_.push_back({&batch, vertexCount(), 0});
    } else {
      // The run's last vertex twice, then this strip's first twice (thrice
      // after a run of odd length): every triangle in between has no area,
      // and this strip starts on an even place, its triangles wound as alone.
      StrokeRun& run = strokeRuns_.back();
      repeatVertex(static_cast<size_t>(run.start + run.count - 1));
      const size_t first = strokeVertices_.size() / floats;
      // Parity is counted within the run, where the draw starts. After a run of 4, the joining
      // vertices take places 4 and 5 and the strip starts at 6; after a run of 5 they take 5, 6
      // and 7 and it starts at 8.
      const int repeats = run.count % 2;
      strokeVertices_.insert(strokeVertices_.end(), batch.vertexBuffer.begin(),
                             batch.vertexBuffer.begin() + static_cast<std::ptrdiff_t>(floats));
      for (int i = 0; i < repeats; ++i) repeatVertex(first);
      run.count = vertexCount() - run.start;
    }
    const size_t count = static_cast<size_t>(batch.triangleStripVertexCount);
    strokeVertices_.insert(strokeVertices_.end(), batch.vertexBuffer.begin(),
                           batch.vertexBuffer.begin() + static_cast<std::ptrdiff_t>(count * floats));
    // Measured from the run's start to the end of the array, so the joining vertices are included.
    strokeRuns_.back().count = vertexCount() - strokeRuns_.back().start;
  }
  if (strokeRuns_.empty()) {
    return;
  }
  glBindVertexArray(strokeVertexArray_.get());
  glBindBuffer(GL_ARRAY_BUFFER, strokeBuffer_.get());
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(strokeVertices_.size() * sizeof(float)),
               strokeVertices_.data(), GL_STREAM_DRAW);
  for (const StrokeRun& run : strokeRuns_) {
    if (beforeEach(*run.first)) {
      // Each run is a range of the single upload, so no buffer work happens between draws. Skipped
      // runs are not counted in strokeDrawCount_.
      glDrawArrays(GL_TRIANGLE_STRIP, run.start, run.count);
      ++strokeDrawCount_;
    }
  }
  glBindVertexArray(0);
}

// Turns the quad's two opposite corners into whole texels and whole pixels, rounded to the
// nearest. On a 1920x1080 frame, clip x -0.5 is column 480, clip y -1 is row 1080 and clip y 1 is
// row 0. A mirrored quad gives a first source column greater than the second, which the blit reads
// as a flip.
CompositorPipelines::BlitRects CompositorPipelines::blitRects(int textureWidth, int textureHeight,
                                                             const CompositeGeometry::Quad& quad, int outWidth,
                                                             int outHeight) {
  auto column = [&](float clipX) { return static_cast<GLint>(std::lround((clipX + 1) / 2 * static_cast<float>(outWidth))); };
  // Framebuffer row 0 is the picture's top (see the vertex stages).
  auto row = [&](float clipY) { return static_cast<GLint>(std::lround((1 - clipY) / 2 * static_cast<float>(outHeight))); };
  auto texelX = [&](float u) { return static_cast<GLint>(std::lround(u * static_cast<float>(textureWidth))); };
  auto texelY = [&](float v) { return static_cast<GLint>(std::lround(v * static_cast<float>(textureHeight))); };
  // Vertex 0 is the bottom-left corner, vertex 3 the top-right one.
  return {texelX(quad[2]), texelY(quad[3]), texelX(quad[14]), texelY(quad[15]),
          column(quad[0]), row(quad[1]),    column(quad[12]), row(quad[13])};
}

// Overwrites the covered pixels without blending. The destination must already be bound as the
// draw framebuffer, with a 2D texture at colour attachment 0 for the direct copy.
void CompositorPipelines::blitOpaque(GLuint texture, int textureWidth, int textureHeight,
                                     const CompositeGeometry::Quad& quad, int outWidth, int outHeight) {
  const auto [sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1] = blitRects(textureWidth, textureHeight, quad, outWidth, outHeight);
  // A copy of the same size and orientation is a plain copy of rows; the
  // driver's blit would draw it through its filtering path.
  if (sx1 - sx0 == dx1 - dx0 && sy0 - sy1 == dy0 - dy1 && sx1 > sx0 && sy0 > sy1) {
    // glCopyImageSubData takes texture names and ignores framebuffer bindings, so the
    // destination's name is asked of the bound framebuffer. The second y of each rectangle is its
    // top row, hence the copy starts at sy1 and dy1.
    GLint target = 0;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &target);
    glCopyImageSubData(texture, GL_TEXTURE_2D, 0, sx0, sy1, 0, static_cast<GLuint>(target), GL_TEXTURE_2D, 0, dx0,
                       dy1, 0, sx1 - sx0, sy0 - sy1, 1);
    return;
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer_.get());
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glBlitFramebuffer(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  // Detached again so that the framebuffer, which lives on, does not keep the caller's texture
  // storage alive after the texture is deleted.
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

void CompositorPipelines::warmUp(GLuint texture) {
  // If this small target cannot be created, warming up is skipped and the work falls to the first
  // real draws.
  platform::RenderTarget target = platform::RenderTarget::create(8, 8);
  if (!target) {
    return;
  }
  target.bindForDrawing();
  const CompositeGeometry::Quad quad = CompositeGeometry::paddedQuad(false, false, 0);
  const CompositeGeometry::Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // stroke is left out because it reads its vertices from the buffer instead of verts; it gets its
  // own draw below.
  for (GlPipeline* pipeline : {&camera, &overlay, &paneInterior, &paneInteriorOpaque, &paneShadow, &backdrop, &pinchIndicator, &annotation, &spatial, &twoHandDots,
                               &downsample, &blur}) {
    // True for spatial and twoHandDots when the library did not supply their functions.
    if (!*pipeline) {
      continue;
    }
    pipeline->use();
    for (const char* sampler : {"tex", "blurredCam", "modelTex", "bgTex"}) {
      // The pipelines use different samplers, so only those a program has are bound, all to the
      // caller's one texture.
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
  // Four vertices of six floats, in the layout set up by build, placed at the corners of clip
  // space.
  const float strip[24] = {-1, -1, 0, 1, 2, 1, 1, -1, 0, 1, 2, 1, -1, 1, 0, 1, 2, 1, 1, 1, 0, 1, 2, 1};
  drawStrokeStrip(strip, 4);
  // A clear of part of a target (the ink layer's when its strokes go, a
  // pane's box) is a draw of the driver's own on a software renderer,
  // compiled at its first use: tens of milliseconds of the pump's thread in
  // the middle of the presenter's clear, unless it happens here.
  glEnable(GL_SCISSOR_TEST);
  // Smaller than the 8x8 target on purpose: a box covering all of it would not be a partial clear.
  glScissor(0, 0, 4, 4);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  // So is a filtered blit (blitOpaque's enlargement: the slide over the swap
  // layout's background), over 100 ms at the first swap otherwise; the
  // driver compiles it apart for each side of the source being a power of
  // two or not, so it is done here from a source of each kind.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer_.get());
  // 1 is a power of two and 3 is not, so the four sizes cover each combination for width and
  // height. The 5x5 destination differs from them all, which makes every blit a scaled one.
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{3, 1}, std::pair{1, 3}, std::pair{3, 3}}) {
    const platform::BgraTexture source = platform::BgraTexture::create(width, height);
    if (!source) {
      continue;
    }
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source.name(), 0);
    glBlitFramebuffer(0, 0, width, height, 0, 0, 5, 5, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  }
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // Waits until the driver has carried out everything above, so the cost is paid before this
  // returns and not in a later frame.
  glFinish();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace lanternfly
