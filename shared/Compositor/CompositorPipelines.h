#pragma once
// The compositor's eleven render pipelines and its two blur programs, built
// from its shader library, the
// vertex state they draw with, and one warm-up draw of each. The two
// optional pipelines (the 3D finishing pass and the two-hand dots) are empty
// when the library lacks their fragment function.
//
// Thread contract: built, used and destroyed on the GL context's thread (the
// frame pump's queue).

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/gl/GlPipeline.h"
#include "shared/Compositor/CompositeGeometry.h"
#include "shared/Compositor/ShaderLibrary.h"
#include "shared/Compositor/StrokeBatch.h"

namespace lanternfly::platform {
class Logger;
}

namespace lanternfly {

class CompositorPipelines final {
public:
  // Compiles every function of `library`, then links the pipelines. Returns
  // nullptr when a function does not compile or a pipeline does not link
  // (each logged as "shader compile/link failed: ..." on `log`), or when a
  // required function is missing (not logged).
  static std::unique_ptr<CompositorPipelines> build(const ShaderLibrary& library, const platform::Logger& log);

  CompositorPipelines(const CompositorPipelines&) = delete;
  CompositorPipelines& operator=(const CompositorPipelines&) = delete;

  platform::GlPipeline camera;         // quad_vs + textured_fs, unblended
  platform::GlPipeline overlay;        // slide_vs + slide_fs
  platform::GlPipeline paneInterior;   // slide_vs + paneInterior_fs: the pane inside its rim
  platform::GlPipeline paneInteriorOpaque; // slide_vs + paneInteriorOpaque_fs: the same, opaque and unfaded
  platform::GlPipeline paneShadow;     // slide_vs + paneShadow_fs: the pane's shadow beyond its edge
  platform::GlPipeline backdrop;       // slide_vs + backdrop_fs
  platform::GlPipeline pinchIndicator; // slide_vs + pinchBar_fs
  platform::GlPipeline stroke;         // stroke_vs + stroke_fs
  platform::GlPipeline annotation;     // quad_vs + textured_fs
  platform::GlPipeline spatial;        // quad_vs + spatial_fs; may be empty
  platform::GlPipeline twoHandDots;    // quad_vs + twoHandDots_fs; may be empty
  // The blurs: a box downsample and one separable Gaussian pass whose
  // weights are uniforms (one program for every sigma).
  platform::GlPipeline downsample; // quad_vs + downsample_fs, unblended
  platform::GlPipeline blur;       // quad_vs + blur_fs, unblended

  // Draws a four-vertex strip with the pipeline in use: the quad goes to the
  // `verts` uniform (no vertex buffers).
  void drawQuad(platform::GlPipeline& pipeline, const CompositeGeometry::Quad& quad);
  // Draws one stroke strip with the stroke pipeline in use: the vertex data
  // (six floats a vertex) is re-specified in the stroke buffer each call.
  void drawStrokeStrip(std::span<const float> vertices, int vertexCount);
  // Draws every drawable batch of `batches`, in order, after
  // `beforeEach(batch)` has set that batch's uniforms (a batch for which it
  // returns false is not drawn). Consecutive batches for which
  // `drawsAlike(previous, next)` holds take the uniforms of the first of
  // them and go to the driver as one strip, joined by repeated vertices
  // that make triangles of no area (and keep every strip's own winding), so
  // they give the same pixels as one draw each: a software rasteriser pays
  // more per draw than for a short stroke's pixels, and a fade redraws every
  // stroke each frame. Their vertices go into the stroke buffer as one store
  // for the whole call: a store per stroke made the driver allocate and free
  // one per draw.
  void drawStrokeStrips(std::span<const StrokeBatch> batches,
                        const std::function<bool(const StrokeBatch&, const StrokeBatch&)>& drawsAlike,
                        const std::function<bool(const StrokeBatch&)>& beforeEach);
  // Stroke draws handed to the driver since the pipelines were made.
  uint64_t strokeDrawCount() const { return strokeDrawCount_; }

  // Copies an opaque texture into the bound draw framebuffer as `quad` (an
  // axis-aligned whole-frame quad, mirrored or cropped by its texture
  // coordinates) would draw it, with bilinear filtering: the driver's copy
  // path, much cheaper than a full-frame draw on a software rasteriser.
  void blitOpaque(GLuint texture, int textureWidth, int textureHeight, const CompositeGeometry::Quad& quad,
                  int outWidth, int outHeight);
  // The texels blitOpaque reads and the pixels it writes: x0, y0 at the
  // quad's bottom-left corner, x1, y1 at its top-right one; texel rows count
  // from the texture's first row, pixel rows from the picture's top.
  struct BlitRects {
    int sx0, sy0, sx1, sy1;
    int dx0, dy0, dx1, dy1;
  };
  static BlitRects blitRects(int textureWidth, int textureHeight, const CompositeGeometry::Quad& quad, int outWidth,
                             int outHeight);

  // One tiny draw of every pipeline into an 8x8 BGRA target, so the driver
  // builds each program's code now rather than on the first real frame.
  // `texture` is bound to every sampler.
  void warmUp(GLuint texture);

private:
  CompositorPipelines() = default;

  platform::GlVertexArray quadVertexArray_; // empty: quads come from a uniform
  platform::GlVertexArray strokeVertexArray_;
  platform::GlBuffer strokeBuffer_;
  std::vector<float> strokeVertices_; // drawStrokeStrips' store, kept for its capacity
  struct StrokeRun {
    const StrokeBatch* first;
    GLint start;
    GLsizei count;
  };
  std::vector<StrokeRun> strokeRuns_; // drawStrokeStrips' draws, kept for its capacity
  uint64_t strokeDrawCount_ = 0;
  platform::GlFramebuffer readFramebuffer_; // blit sources are attached here
};

} // namespace lanternfly
