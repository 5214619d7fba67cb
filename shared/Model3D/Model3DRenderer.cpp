#include "shared/Model3D/Model3DRenderer.h"

#include <GLES3/gl32.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/ThreadPriority.h"
#include "platform/KeptImages.h"
#include "platform/Log.h"
#include "platform/gl/GlObject.h"
#include "platform/gl/GpuContext.h"
#include "platform/gl/ShaderCompiler.h"
#include "platform/process/AllocatorTuning.h"
#include "shared/Model3D/Model3DEnvironment.h"
#include "shared/Model3D/Model3DLighting.h"
#include "shared/Model3D/Model3DPrepassChoice.h"
#include "shared/Model3D/Model3DShaders.h"
#include "shared/Model3D/Model3DVertexIndex.h"
#include "shared/Perf/PerfSignposts.h"

namespace lanternfly {

using platform::GlBuffer;
using platform::GlFramebuffer;
using platform::GlTexture;
using platform::GlVertexArray;
using platform::UsdSceneTextureInput;

namespace {

// Mesa's CPU rasterisers name themselves in GL_RENDERER.
bool isSoftwareRasteriser(const std::string& renderer) {
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "lavapipe"}) {
    if (renderer.find(name) != std::string::npos) {
      return true;
    }
  }
  return false;
}

const platform::Logger& log() {
  static const platform::Logger& logger =
      platform::Log::get("studio.quillmere.Lanternfly", "Model3DRenderer");
  return logger;
}

struct GlRenderbufferTraits {
  static GLuint make() {
    GLuint n = 0;
    glGenRenderbuffers(1, &n);
    return n;
  }
  static void destroy(GLuint n) { glDeleteRenderbuffers(1, &n); }
};
struct GlSamplerTraits {
  static GLuint make() {
    GLuint n = 0;
    glGenSamplers(1, &n);
    return n;
  }
  static void destroy(GLuint n) { glDeleteSamplers(1, &n); }
};
using GlRenderbuffer = platform::GlObject<GlRenderbufferTraits>;
using GlSampler = platform::GlObject<GlSamplerTraits>;

constexpr int floatsPerVertex = 11; // position 3, normal 3, uv 2, colour 3

struct GpuMesh {
  GlVertexArray vao;
  GlBuffer vbo;
  GlBuffer ibo;               // submesh ranges index into it, as into the scene's list
  GLenum indexType = GL_UNSIGNED_INT;
  size_t indexSize = 4;
  std::vector<platform::UsdSceneSubmesh> submeshes;
  bool hasColors = false;
  bool doubleSided = false;
};

GLint wrapMode(UsdSceneTextureInput::Wrap wrap) {
  switch (wrap) {
  case UsdSceneTextureInput::Wrap::Mirror:
    return GL_MIRRORED_REPEAT;
  case UsdSceneTextureInput::Wrap::Clamp:
    return GL_CLAMP_TO_EDGE;
  case UsdSceneTextureInput::Wrap::Black:
    return GL_CLAMP_TO_BORDER;
  case UsdSceneTextureInput::Wrap::Repeat:
  case UsdSceneTextureInput::Wrap::UseMetadata:
    return GL_REPEAT;
  }
  return GL_REPEAT;
}

std::array<float, 4> channelMask(UsdSceneTextureInput::Channel channel) {
  switch (channel) {
  case UsdSceneTextureInput::Channel::G:
    return {0, 1, 0, 0};
  case UsdSceneTextureInput::Channel::B:
    return {0, 0, 1, 0};
  case UsdSceneTextureInput::Channel::A:
    return {0, 0, 0, 1};
  default:
    return {1, 0, 0, 0}; // R, and the first channel of RGB/RGBA
  }
}

// A rectangle of the render target in window coordinates (row 0 is the
// picture's top, as the vertex stage flips y).
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

// One fragment variant linked with the shared vertex stage, and its
// uniform locations.
struct Program {
  platform::GlProgram program;
  std::map<std::string, GLint, std::less<>> locations;

  GLint location(std::string_view name) {
    auto found = locations.find(name);
    if (found == locations.end()) {
      found =
          locations.emplace(std::string(name), glGetUniformLocation(program.get(), std::string(name).c_str()))
              .first;
    }
    return found->second;
  }
};

// Where the model can land in a width x height target: its bounding box
// projected, widened by two pixels for rounding and out to even pixels (the
// preview's half-size copy then reads whole pairs of pixels the render
// holds). The whole target when a corner is behind the camera (the
// projection of the box is then not the hull of its corners).
PixelRect screenBounds(const platform::UsdSceneBounds& bounds, const model3d::Mat4& modelViewProjection, int width,
                       int height) {
  const PixelRect whole{0, 0, width, height};
  if (bounds.empty)
    return {};
  float left = 1e30f, right = -1e30f, top = 1e30f, bottom = -1e30f;
  for (int corner = 0; corner < 8; ++corner) {
    const float p[3] = {corner & 1 ? bounds.max[0] : bounds.min[0], corner & 2 ? bounds.max[1] : bounds.min[1],
                        corner & 4 ? bounds.max[2] : bounds.min[2]};
    const float* m = modelViewProjection.data();
    float clip[4];
    for (int r = 0; r < 4; ++r) {
      clip[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
    }
    if (!(clip[3] > 1e-6f))
      return whole;
    const float x = (clip[0] / clip[3] + 1) * 0.5f * static_cast<float>(width);
    const float y = (1 - clip[1] / clip[3]) * 0.5f * static_cast<float>(height);
    if (!std::isfinite(x) || !std::isfinite(y))
      return whole;
    left = std::min(left, x), right = std::max(right, x);
    top = std::min(top, y), bottom = std::max(bottom, y);
  }
  const float margin = 2;
  const auto even = [](float v, float limit) {
    return std::min(2 * static_cast<int>(std::clamp(v, 0.0f, limit) / 2), static_cast<int>(limit));
  };
  const int x0 = even(std::floor(left - margin), static_cast<float>(width));
  const int x1 = std::min(even(std::ceil(right + margin) + 1, static_cast<float>(width) + 1), width);
  const int y0 = even(std::floor(top - margin), static_cast<float>(height));
  const int y1 = std::min(even(std::ceil(bottom + margin) + 1, static_cast<float>(height) + 1), height);
  return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace

struct Model3DRenderer::Gl {
  std::shared_ptr<platform::GpuContext> context;
  platform::GlShader vertexShader; // linked into every program
  std::map<Model3DShaders::Variant, Program> programs;
  Program depthOnly; // writes depth alone; empty when it did not build
  bool programFailed = false; // a variant that did not build is not tried again each frame
  GlTexture specularEnv;
  GlTexture irradianceEnv;
  // The environment's maps one value a row, when they are so and the
  // renderer may read them so (set before build()).
  bool environmentAsRows = true;
  std::optional<Model3DEnvironment::Rows> environmentRows;
  GlTexture white; // bound to unused sampler slots

  std::shared_ptr<const Model3DModel> model;
  platform::UsdSceneBounds modelBounds;
  std::vector<GpuMesh> meshes;
  std::map<std::pair<int, bool>, GlTexture> textures; // (scene texture, sRGB)
  std::map<std::pair<GLint, GLint>, GlSampler> samplers;

  // The picture's size (what the images are) and the targets': the targets
  // hold only the part of the picture the model can cover (`drawn`, at
  // their origin), as everything else in a render is transparent. At the
  // picture's size a software rasteriser keeps two frames of colour and
  // depth resident for a model that covers a fraction of it.
  // Multisampled colour and depth when MSAA is on, resolved into
  // `resolveTexture`; without MSAA the resolve target is drawn directly.
  int width = 0, height = 0, samples = 0;
  int targetWidth = 0, targetHeight = 0;
  GlRenderbuffer msaaColor, depth;
  GlFramebuffer msaaFramebuffer, resolveFramebuffer;
  GlTexture resolveTexture;

  Model3DPrepassChoice prepassChoice; // measured again for each model and picture size
  int rendersOfModel = 0;
  std::optional<Model3DFrameState> lastDrawn;
  uint64_t identity = platform::newImageIdentity();
  uint64_t generation = 0;
  // Back images, each holding only the pixels of the box its render drew.
  // Four: while the next is drawn, the newest image, the one a composite in
  // progress shows and the one the preview shows may all be held. After a
  // burst of renders, those nobody holds go (see noteBurst()).
  platform::KeptImages back{4};
  // The part of the target the current render covers.
  PixelRect drawn;

  bool build(std::string& error) {
    vertexShader = platform::compileShader(GL_VERTEX_SHADER, Model3DShaders::vertex, error);
    if (!vertexShader)
      return false;
    buildEnvironment();
    // The variant with every part, so that a shader that does not compile
    // fails the renderer's creation rather than its renders.
    Model3DShaders::Variant everything{(1u << Model3DShaders::InputCount) - 1, false, true, true,
                                       Model3DShaders::maxLights};
    readEnvironmentAsRows(everything);
    if (!program(everything, error))
      return false;
    // Few models read every input: the variants a model needs are built at
    // its upload, and this one's driver state is not kept for nothing.
    programs.erase(everything);
    {
      std::string ignored;
      platform::GlShader fs = platform::compileShader(GL_FRAGMENT_SHADER, Model3DShaders::depthOnlyFragment, ignored);
      if (fs) {
        depthOnly.program = platform::linkProgram(vertexShader, fs, ignored);
      }
    }
    white = GlTexture::generate();
    const uint8_t pixel[4] = {255, 255, 255, 255};
    glBindTexture(GL_TEXTURE_2D, white.get());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    return true;
  }

  // The neutral environment, prefiltered once.
  void buildEnvironment() {
    const Model3DEnvironment env =
        Model3DEnvironment::prefilter(Model3DLighting::makeNeutralEnvironmentImage(),
                                      Model3DLighting::environmentWidth, Model3DLighting::environmentHeight);
    // Kept as the 32-bit floats it was made in where the driver filters
    // those: every shaded pixel reads it twice, and a software rasteriser
    // spends part of each read widening half floats. The maps are
    // small (64 x 32 and below), so the size does not matter.
    const GLint format = context->hasGlExtension("GL_OES_texture_float_linear") ? GL_RGBA32F : GL_RGBA16F;
    if (environmentAsRows) {
      environmentRows = env.rows();
    }
    specularEnv = GlTexture::generate();
    glBindTexture(GL_TEXTURE_2D, specularEnv.get());
    for (size_t level = 0; level < env.specular.size(); ++level) {
      const auto& l = env.specular[level];
      glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), format, l.width, l.height, 0, GL_RGBA,
                   GL_FLOAT, l.rgba.data());
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(env.specular.size() - 1));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    irradianceEnv = GlTexture::generate();
    glBindTexture(GL_TEXTURE_2D, irradianceEnv.get());
    glTexImage2D(GL_TEXTURE_2D, 0, format, env.irradiance.width, env.irradiance.height, 0, GL_RGBA,
                 GL_FLOAT, env.irradiance.rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }

  // The program of `variant`, built on first use; null when it does not build.
  Program* program(const Model3DShaders::Variant& variant, std::string& error) {
    auto found = programs.find(variant);
    if (found != programs.end())
      return &found->second;
    platform::GlShader fs =
        platform::compileShader(GL_FRAGMENT_SHADER, Model3DShaders::fragmentSource(variant), error);
    if (!fs)
      return nullptr;
    Program made;
    made.program = platform::linkProgram(vertexShader, fs, error);
    if (!made.program)
      return nullptr;
    if (variant.irradianceRows > 0 && environmentRows) {
      // Constant for the renderer's life: set once, where the program is made.
      const GLuint name = made.program.get();
      glProgramUniform1fv(name, made.location("uIrradianceRows"), static_cast<GLsizei>(environmentRows->irradiance.size()),
                          environmentRows->irradiance.data());
      glProgramUniform1fv(name, made.location("uSpecularRows"), static_cast<GLsizei>(environmentRows->specular.size()),
                          environmentRows->specular.data());
    }
    return &programs.emplace(variant, std::move(made)).first->second;
  }

  Program* program(const Model3DShaders::Variant& variant) {
    std::string error;
    Program* made = program(variant, error);
    if (!made && !programFailed) {
      programFailed = true;
      log().error("a 3D-model shader variant does not build: {}", error);
    }
    return made;
  }

  bool hasTexture(const UsdSceneTextureInput& input) const {
    return input.hasTexture() && model && input.texture >= 0 &&
           static_cast<size_t>(input.texture) < model->textures.size() && model->textures[input.texture];
  }

  static const platform::UsdSceneMaterial& fallbackMaterial() {
    static const platform::UsdSceneMaterial fallback{};
    return fallback;
  }

  const platform::UsdSceneMaterial* materialOf(const platform::UsdSceneSubmesh& part) const {
    return part.material >= 0 && static_cast<size_t>(part.material) < model->scene.materials.size()
               ? &model->scene.materials[part.material]
               : nullptr;
  }

  // Whether a surface of `material` is opaque wherever it is drawn (no
  // fading, no cut-out), so that its depth alone can hide what is behind.
  bool hidesWhatIsBehind(const platform::UsdSceneMaterial* material) const {
    const platform::UsdSceneMaterial& m = material ? *material : fallbackMaterial();
    return !(m.opacityThreshold > 0) && m.opacity >= 1 && !hasTexture(m.opacityTexture);
  }

  Model3DShaders::Variant variantFor(const platform::UsdSceneMaterial* material, bool vertexColors,
                                     bool imageBasedLight, int lights) const {
    const platform::UsdSceneMaterial& m = material ? *material : fallbackMaterial();
    const UsdSceneTextureInput* inputs[Model3DShaders::InputCount] = {
        &m.diffuseTexture, &m.emissiveTexture,  &m.metallicTexture, &m.roughnessTexture,
        &m.opacityTexture, &m.occlusionTexture, &m.normalTexture};
    Model3DShaders::Variant variant;
    for (int i = 0; i < Model3DShaders::InputCount; ++i) {
      if (hasTexture(*inputs[i]))
        variant.textures |= 1u << i;
    }
    variant.vertexColor = !material && vertexColors;
    variant.cutout = m.opacityThreshold > 0;
    variant.imageBasedLight = imageBasedLight;
    variant.lights = std::clamp(lights, 0, Model3DShaders::maxLights);
    readEnvironmentAsRows(variant);
    return variant;
  }

  void readEnvironmentAsRows(Model3DShaders::Variant& variant) const {
    if (variant.imageBasedLight && environmentRows) {
      variant.irradianceRows = static_cast<int>(environmentRows->irradiance.size());
      variant.specularRows = environmentRows->specularRows;
      variant.specularLevels = environmentRows->specularLevels;
    }
  }

  bool upload(std::shared_ptr<const Model3DModel> made) {
    meshes.clear();
    textures.clear();
    model = std::move(made);
    lastDrawn.reset();
    prepassChoice.reset();
    rendersOfModel = 0;
    if (!model)
      return true;
    modelBounds = model->scene.bounds();
    while (glGetError() != GL_NO_ERROR) {
    }
    for (const platform::UsdSceneMesh& mesh : model->scene.meshes) {
      const size_t count = mesh.positions.size();
      std::vector<float> vertices(count * floatsPerVertex, 0.0f);
      for (size_t i = 0; i < count; ++i) {
        float* v = vertices.data() + i * floatsPerVertex;
        for (int k = 0; k < 3; ++k)
          v[k] = mesh.positions[i][k];
        if (i < mesh.normals.size()) {
          for (int k = 0; k < 3; ++k)
            v[3 + k] = mesh.normals[i][k];
        } else {
          v[4] = 1;
        }
        if (i < mesh.uvs.size()) {
          v[6] = mesh.uvs[i][0];
          v[7] = mesh.uvs[i][1];
        }
        if (i < mesh.colors.size()) {
          for (int k = 0; k < 3; ++k)
            v[8 + k] = mesh.colors[i][k];
        }
      }
      const Model3DIndexedVertices indexed = indexVertices(vertices, floatsPerVertex);
      GpuMesh gpu;
      gpu.vao = GlVertexArray::generate();
      gpu.vbo = GlBuffer::generate();
      gpu.ibo = GlBuffer::generate();
      glBindVertexArray(gpu.vao.get());
      glBindBuffer(GL_ARRAY_BUFFER, gpu.vbo.get());
      glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexed.vertices.size() * sizeof(float)),
                   indexed.vertices.data(), GL_STATIC_DRAW);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu.ibo.get());
      if (indexed.vertices.size() / floatsPerVertex <= 65536) {
        const std::vector<uint16_t> narrow(indexed.indices.begin(), indexed.indices.end());
        gpu.indexType = GL_UNSIGNED_SHORT;
        gpu.indexSize = 2;
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(narrow.size() * 2), narrow.data(),
                     GL_STATIC_DRAW);
      } else {
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexed.indices.size() * 4),
                     indexed.indices.data(), GL_STATIC_DRAW);
      }
      const GLsizei stride = floatsPerVertex * sizeof(float);
      const int sizes[4] = {3, 3, 2, 3};
      size_t offset = 0;
      for (GLuint attribute = 0; attribute < 4; ++attribute) {
        glEnableVertexAttribArray(attribute);
        glVertexAttribPointer(attribute, sizes[attribute], GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(offset * sizeof(float)));
        offset += static_cast<size_t>(sizes[attribute]);
      }
      glBindVertexArray(0);
      gpu.submeshes = mesh.submeshes;
      gpu.hasColors = !mesh.colors.empty();
      gpu.doubleSided = mesh.doubleSided;
      meshes.push_back(std::move(gpu));
    }
    // The programs the first render needs (the image-based light is on by
    // default, under the model's own lights or else the four of the default
    // rig), built here rather than during it.
    const int lights = model->scene.lights.empty() ? 4 : static_cast<int>(model->scene.lights.size());
    for (const GpuMesh& mesh : meshes) {
      for (const platform::UsdSceneSubmesh& part : mesh.submeshes) {
        program(variantFor(materialOf(part), mesh.hasColors, true, lights));
      }
    }
    return glGetError() == GL_NO_ERROR;
  }

  GLuint texture(int index, bool srgb) {
    if (!model || index < 0 || static_cast<size_t>(index) >= model->textures.size() ||
        !model->textures[index]) {
      return 0;
    }
    auto key = std::make_pair(index, srgb);
    auto found = textures.find(key);
    if (found != textures.end())
      return found->second.get();
    const Model3DTexture& source = *model->textures[index];
    GlTexture made = GlTexture::generate();
    glBindTexture(GL_TEXTURE_2D, made.get());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, source.width, source.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, source.rgba.data());
    glGenerateMipmap(GL_TEXTURE_2D);
    GLuint name = made.get();
    textures.emplace(key, std::move(made));
    return name;
  }

  GLuint sampler(GLint wrapS, GLint wrapT) {
    auto key = std::make_pair(wrapS, wrapT);
    auto found = samplers.find(key);
    if (found != samplers.end())
      return found->second.get();
    GlSampler made = GlSampler::generate();
    glSamplerParameteri(made.get(), GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glSamplerParameteri(made.get(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(made.get(), GL_TEXTURE_WRAP_S, wrapS);
    glSamplerParameteri(made.get(), GL_TEXTURE_WRAP_T, wrapT);
    const float black[4] = {0, 0, 0, 0};
    glSamplerParameterfv(made.get(), GL_TEXTURE_BORDER_COLOR, black);
    GLuint name = made.get();
    samplers.emplace(key, std::move(made));
    return name;
  }

  int wantedSamples = 0; // multisampling asked for, decided at creation

  // Sizes the targets in steps of this many pixels, so that a turning or
  // moving model does not make them anew each frame.
  static constexpr int targetStep = 64;
  static int targetSide(int needed, int picture) {
    return std::min(picture, (needed + targetStep - 1) / targetStep * targetStep);
  }

  // Targets that hold a w x h part of the picture: kept while they do and
  // are not more than twice as wide or high as it needs, made anew else.
  bool ensureTargets(int w, int h) {
    const int wantWidth = targetSide(std::max(w, 1), width), wantHeight = targetSide(std::max(h, 1), height);
    if (resolveFramebuffer && wantWidth <= targetWidth && wantHeight <= targetHeight &&
        targetWidth <= 2 * wantWidth && targetHeight <= 2 * wantHeight)
      return true;
    msaaColor.reset();
    depth.reset();
    msaaFramebuffer.reset();
    resolveFramebuffer.reset();
    resolveTexture.reset();
    w = wantWidth;
    h = wantHeight;
    targetWidth = w;
    targetHeight = h;
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    samples = wantedSamples > 1 ? std::min(wantedSamples, static_cast<int>(maxSamples)) : 0;

    resolveTexture = GlTexture::generate();
    glBindTexture(GL_TEXTURE_2D, resolveTexture.get());
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, w, h);
    resolveFramebuffer = GlFramebuffer::generate();
    glBindFramebuffer(GL_FRAMEBUFFER, resolveFramebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolveTexture.get(), 0);
    depth = GlRenderbuffer::generate();
    glBindRenderbuffer(GL_RENDERBUFFER, depth.get());
    if (samples > 1) {
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, w, h);
      msaaColor = GlRenderbuffer::generate();
      glBindRenderbuffer(GL_RENDERBUFFER, msaaColor.get());
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, w, h);
      msaaFramebuffer = GlFramebuffer::generate();
      glBindFramebuffer(GL_FRAMEBUFFER, msaaFramebuffer.get());
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaaColor.get());
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth.get());
    } else {
      glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth.get());
    }
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
      targetWidth = targetHeight = 0;
      resolveFramebuffer.reset();
    }
    return complete;
  }

  // The picture's size for the coming render.
  void setPictureSize(int w, int h) {
    if (w != width || h != height) {
      width = w;
      height = h;
      prepassChoice.reset();
    }
  }

  void setInput(Program& p, int i, const UsdSceneTextureInput& input, bool srgbByDefault) {
    if (!hasTexture(input))
      return; // the variant reads no texture for this input
    const std::string n = std::to_string(i);
    const bool srgb = input.colorSpace == UsdSceneTextureInput::ColorSpace::SRGB ||
                      (input.colorSpace == UsdSceneTextureInput::ColorSpace::Auto && srgbByDefault);
    const GLuint unit = 2 + static_cast<GLuint>(i); // 0 and 1 hold the environment
    GLuint tex = texture(input.texture, srgb);
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, tex ? tex : white.get());
    glBindSampler(unit, sampler(wrapMode(input.wrapS), wrapMode(input.wrapT)));
    glUniform1i(p.location("uTex" + n), static_cast<GLint>(unit));
    glUniform4fv(p.location("uScale[" + n + "]"), 1, input.scale.data());
    glUniform4fv(p.location("uBias[" + n + "]"), 1, input.bias.data());
    glUniform4fv(p.location("uChannel[" + n + "]"), 1, channelMask(input.channel).data());
    const float radians = input.uvRotationDegrees * std::numbers::pi_v<float> / 180.0f;
    glUniform4f(p.location("uUvTransform[" + n + "]"), input.uvScale[0], input.uvScale[1], std::cos(radians),
                std::sin(radians));
    glUniform2fv(p.location("uUvTranslation[" + n + "]"), 1, input.uvTranslation.data());
  }

  void setMaterial(Program& p, const platform::UsdSceneMaterial* material) {
    const platform::UsdSceneMaterial& m = material ? *material : fallbackMaterial();
    glUniform3fv(p.location("uDiffuse"), 1, m.diffuseColor.data());
    glUniform3fv(p.location("uEmissive"), 1, m.emissiveColor.data());
    glUniform1f(p.location("uMetallic"), m.metallic);
    glUniform1f(p.location("uRoughness"), m.roughness);
    glUniform1f(p.location("uOpacity"), m.opacity);
    glUniform1f(p.location("uOpacityThreshold"), m.opacityThreshold);
    glUniform1f(p.location("uOcclusion"), m.occlusion);
    setInput(p, Model3DShaders::Diffuse, m.diffuseTexture, true);
    setInput(p, Model3DShaders::Emissive, m.emissiveTexture, true);
    setInput(p, Model3DShaders::Metallic, m.metallicTexture, false);
    setInput(p, Model3DShaders::Roughness, m.roughnessTexture, false);
    setInput(p, Model3DShaders::Opacity, m.opacityTexture, false);
    setInput(p, Model3DShaders::Occlusion, m.occlusionTexture, false);
    setInput(p, Model3DShaders::Normal, m.normalTexture, false);
  }

  // What every program needs for this frame.
  void setFrameUniforms(Program& p, const Model3DFrameState& state, const model3d::Mat4& viewProjection) {
    glUniformMatrix4fv(p.location("uModel"), 1, GL_FALSE, state.model.data());
    glUniformMatrix4fv(p.location("uViewProjection"), 1, GL_FALSE, viewProjection.data());
    glUniform3fv(p.location("uCamera"), 1, state.cameraPosition.data());
    const int lightCount = static_cast<int>(std::min(state.lights.size(), size_t{Model3DShaders::maxLights}));
    for (int i = 0; i < lightCount; ++i) {
      const std::string n = std::to_string(i);
      const model3d::Vec3 toward = model3d::normalize(state.lights[i].towardLight);
      glUniform3fv(p.location("uLightDirection[" + n + "]"), 1, toward.data());
      glUniform3fv(p.location("uLightRadiance[" + n + "]"), 1, state.lights[i].radiance.data());
    }
    glUniform1f(p.location("uIblIntensity"), state.iblIntensity);
    glUniform1i(p.location("uSpecularEnv"), 0);
    glUniform1i(p.location("uIrradianceEnv"), 1);
  }

  static void drawPart(const GpuMesh& mesh, const platform::UsdSceneSubmesh& part) {
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(part.vertexCount), mesh.indexType,
                   reinterpret_cast<const void*>(static_cast<size_t>(part.firstVertex) * mesh.indexSize));
  }

  // Draws `state` into the targets, which hold the part of the picture the
  // model can cover (`drawn`); false when a program did not build or the
  // targets could not be had.
  bool draw(const Model3DFrameState& state, bool prepass) {
    drawn = {};
    if (!model || meshes.empty())
      return true;

    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const float radius = model3d::length(state.cameraPosition - state.cameraTarget);
    const model3d::Mat4 projection =
        model3d::perspective(state.fieldOfViewDegrees * std::numbers::pi_v<float> / 180.0f, aspect,
                             std::max(radius * 0.01f, 0.001f), std::max(radius * 10.0f, 10.0f));
    const model3d::Mat4 view = model3d::lookAt(state.cameraPosition, state.cameraTarget, {0, 1, 0});
    const model3d::Mat4 viewProjection = model3d::multiply(projection, view);
    // Clearing, shading and reading back only where the model can land: on a
    // software rasteriser each of them costs per pixel of the target.
    drawn = screenBounds(modelBounds, model3d::multiply(viewProjection, state.model), width, height);
    if (drawn.empty())
      return true;
    if (!ensureTargets(drawn.width, drawn.height)) {
      drawn = {};
      return false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, samples > 1 ? msaaFramebuffer.get() : resolveFramebuffer.get());
    // The picture's pixel (x, y) lands on the targets' (x - drawn.x, y - drawn.y).
    glViewport(-drawn.x, -drawn.y, width, height);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, drawn.width, drawn.height);
    glClearColor(0, 0, 0, 0);
    glClearDepthf(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_CULL_FACE);
    glFrontFace(GL_CW); // clip y is negated
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, specularEnv.get());
    glBindSampler(0, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, irradianceEnv.get());
    glBindSampler(1, 0);

    // Depth first (when `prepass`), of the surfaces that hide what lies
    // behind them: the shading pass then shades each pixel that shows once
    // (the depth test runs before the shading), not once per surface over it.
    // The shading pass tests less-or-equal depth either way, so the picture
    // is the same with and without it: of opaque surfaces at one depth the
    // one drawn last shows.
    // Back faces are left out of it: a surface's front, where the surface
    // is closed, lies in front of its back, and where it is not, a back face
    // the depth pass missed is only shaded as it would be without the pass.
    if (prepass && depthOnly.program) {
      glUseProgram(depthOnly.program.get());
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
      glUniformMatrix4fv(depthOnly.location("uModel"), 1, GL_FALSE, state.model.data());
      glUniformMatrix4fv(depthOnly.location("uViewProjection"), 1, GL_FALSE, viewProjection.data());
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      for (const GpuMesh& mesh : meshes) {
        glBindVertexArray(mesh.vao.get());
        for (const platform::UsdSceneSubmesh& part : mesh.submeshes) {
          if (hidesWhatIsBehind(materialOf(part))) {
            drawPart(mesh, part);
          }
        }
      }
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glDisable(GL_CULL_FACE);
    }
    glDepthFunc(GL_LEQUAL);

    bool ok = true;
    const bool imageBasedLight = state.iblIntensity > 0;
    const int lights = static_cast<int>(std::min(state.lights.size(), size_t{Model3DShaders::maxLights}));
    Program* current = nullptr;
    bool blending = true;
    for (const GpuMesh& mesh : meshes) {
      glBindVertexArray(mesh.vao.get());
      for (const platform::UsdSceneSubmesh& part : mesh.submeshes) {
        const platform::UsdSceneMaterial* material = materialOf(part);
        Program* p = program(variantFor(material, mesh.hasColors, imageBasedLight, lights));
        if (!p) {
          ok = false;
          continue;
        }
        if (p != current) {
          glUseProgram(p->program.get());
          setFrameUniforms(*p, state, viewProjection);
          current = p;
        }
        setMaterial(*p, material);
        // An opaque surface's colour replaces what is under it exactly as the
        // blend would (alpha 1), without reading the target back per pixel.
        const bool blend = !hidesWhatIsBehind(material);
        if (blend != blending) {
          blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
          blending = blend;
        }
        drawPart(mesh, part);
      }
    }
    glBindVertexArray(0);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    for (GLuint unit = 0; unit < 2 + Model3DShaders::InputCount; ++unit) {
      glBindSampler(unit, 0);
    }
    return ok;
  }

  platform::ImageRef readBack() {
    if (samples > 1 && !drawn.empty()) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, msaaFramebuffer.get());
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFramebuffer.get());
      glBlitFramebuffer(0, 0, drawn.width, drawn.height, 0, 0, drawn.width, drawn.height, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
    }
    // The image holds the box the render covers and nothing else: the rest
    // of the picture is clear, and a full-frame image would cost a page or
    // two for every row of the box.
    const platform::PixelRect area =
        drawn.empty() ? platform::PixelRect{} : platform::PixelRect{drawn.x, drawn.y, drawn.width, drawn.height};
    std::shared_ptr<platform::Image> image = back.take(width, height, area);
    image->drawnArea = area;
    if (!drawn.empty()) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, resolveFramebuffer.get());
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(image->stride / 4));
      // The shader wrote BGRA into the RGBA channels, so these bytes are BGRA.
      glReadPixels(0, 0, drawn.width, drawn.height, GL_RGBA, GL_UNSIGNED_BYTE, image->bgra.data());
      glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (glGetError() != GL_NO_ERROR)
      return nullptr;
    image->identity = identity;
    image->generation = ++generation;
    image->premultiplied = true;
    return image;
  }
};

std::unique_ptr<Model3DRenderer> Model3DRenderer::create(Options options) {
  std::unique_ptr<Model3DRenderer> renderer(new Model3DRenderer(options));
  std::exception_ptr failure;
  renderer->queue_.sync([&] {
    // Behind the frame pump, with the rasteriser's threads the context
    // starts from this one: a model's first draw compiles its shaders for a
    // quarter of a second of a core, and a turning model draws all the time;
    // at the pump's weight, on a machine with few cores, that held camera
    // frames back. A render waits instead; the camera's frames do not.
    platform::lowerCurrentThreadPriority(renderPriorityDrop);
    try {
      auto gl = std::make_unique<Gl>();
      gl->environmentAsRows = options.environmentAsRows;
      gl->context =
          platform::GpuContext::create(options.driver ? options.driver : platform::EglDriver::system());
      std::string error;
      if (!gl->build(error)) {
        throw platform::GpuContextError("the 3D-model shaders do not compile: " + error);
      }
      gl->wantedSamples = options.samples != Options::automaticSamples      ? options.samples
                          : isSoftwareRasteriser(gl->context->glRenderer()) ? 0
                                                                            : 4;
      renderer->gl_ = std::move(gl);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) {
    std::rethrow_exception(failure);
  }
  return renderer;
}

Model3DRenderer::Model3DRenderer(Options options) : options_(std::move(options)), queue_("model3d.render") {}

Model3DRenderer::~Model3DRenderer() {
  // GL objects and the context go on the queue's thread, where they were made.
  queue_.sync([this] { gl_.reset(); });
  queue_.shutdown();
  // The driver's state for the context and the compiled shaders (some 10 MB
  // on a software rasteriser) was freed in many small blocks that would
  // otherwise stay resident until the next periodic release.
  platform::releaseFreeMemory();
}

void Model3DRenderer::upload(std::shared_ptr<const Model3DModel> model, std::function<void(bool)> done) {
  queue_.async([this, model = std::move(model), done = std::move(done)]() mutable {
    const bool ok = gl_ && gl_->context->makeCurrent() && gl_->upload(std::move(model));
    if (!ok) {
      log().error("the 3D model could not be uploaded");
    }
    if (done)
      done(ok);
  });
}

void Model3DRenderer::clear() {
  {
    std::lock_guard lock(mutex_);
    pending_.reset();
    latest_.reset();
  }
  queue_.async([this] {
    if (gl_ && gl_->context->makeCurrent()) {
      gl_->upload(nullptr);
      gl_->back.clear();
    }
  });
}

void Model3DRenderer::render(const Model3DFrameState& state) {
  bool post = false;
  {
    std::lock_guard lock(mutex_);
    post = !pending_;
    pending_ = state;
  }
  if (post) {
    queue_.async([this] { drawPending(); });
  }
}

void Model3DRenderer::drawPending() {
  std::optional<Model3DFrameState> state;
  {
    std::lock_guard lock(mutex_);
    state.swap(pending_);
  }
  if (!state || !gl_ || (gl_->lastDrawn && *gl_->lastDrawn == *state)) {
    return;
  }
  platform::ImageRef image;
  if (state->width > 0 && state->height > 0 && gl_->context->makeCurrent()) {
    gl_->setPictureSize(state->width, state->height);
    while (glGetError() != GL_NO_ERROR) {
    }
    using Prepass = Options::DepthPrepass;
    const bool prepass = options_.depthPrepass == Prepass::Measured ? gl_->prepassChoice.withPrepass()
                                                                     : options_.depthPrepass == Prepass::Always;
    const auto start = std::chrono::steady_clock::now();
    image = PerfSignposts::interval(PerfSignposts::Category::model3DRender, "updateAndRender", [&] {
      return gl_->draw(*state, prepass) ? gl_->readBack() : nullptr;
    });
    if (image && !gl_->drawn.empty()) {
      gl_->prepassChoice.recordRender(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  if (!image) {
    const uint64_t failures = ++failedRenders_;
    log().error("the 3D model could not be rendered ({} failures)", failures);
    return;
  }
  gl_->lastDrawn = std::move(state);
  ++renders_;
  // A model's first two renders (one with the depth drawn first, one
  // without) have the driver compile its code for them, which frees several
  // MB of working memory; handed back now, not at the next periodic release.
  if (++gl_->rendersOfModel <= 2) {
    platform::releaseFreeMemory();
  }
  noteBurst();
  std::function<void(platform::ImageRef)> handler;
  {
    std::lock_guard lock(mutex_);
    latest_ = image;
    handler = handler_;
  }
  if (handler)
    handler(image);
}

void Model3DRenderer::noteBurst() {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (!burst_.note(now)) {
    return;
  }
  // Put off while the burst goes on: it runs once renders stop coming
  // quickly (the room light's refreshes come far apart).
  afterBurst_.cancel();
  afterBurst_ = queue_.asyncAfter(options_.burstSettle, [this] {
    if (gl_) {
      gl_->back.releaseUnheld();
    }
    options_.releaseFreeMemory ? options_.releaseFreeMemory() : platform::releaseFreeMemory();
  });
}

void Model3DRenderer::setImageHandler(std::function<void(platform::ImageRef)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

platform::ImageRef Model3DRenderer::latestImage() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

void Model3DRenderer::flush() {
  queue_.sync([] {});
}

} // namespace lanternfly
