/*
 * Turns a Material prim into a scene material by chasing connections from its surface output to
 * the shaders and values behind it. materialFor finds the surface shader and calls readInput for
 * each parameter; that takes either a constant or a texture, and readTexture goes on to the
 * sampler settings, the image file and the texture coordinates. Each step goes through resolve,
 * which hides the Material and NodeGraph interfaces in between. Whatever cannot be resolved leaves
 * the scene struct's default in place. The two index maps keep materials and textures from being
 * added twice.
 */
#include "platform/usd/UsdMaterialReader.h"

#include <cmath>

#include "platform/Log.h"

namespace lanternfly::platform {
namespace {

const Logger& materialReaderLog() {
  return Log::get("studio.quillmere.Lanternfly", "USD");
}

// Bounds both resolve and readCoordinates, so connections that form a loop end instead of
// recursing without limit.
constexpr int kMaxHops = 16;

// An absent id gives an empty string, which matches none of the shader names compared against.
std::string shaderId(const UsdPrim& prim) {
  const UsdValue* id = prim.value("info:id");
  return id && id->firstText() ? *id->firstText() : std::string();
}

const std::string* textOf(const UsdProperty* property) {
  return property && property->value ? property->value->firstText() : nullptr;
}

UsdSceneTextureInput::Wrap wrapOf(const std::string* token) {
  using Wrap = UsdSceneTextureInput::Wrap;
  if (!token) {
    return Wrap::UseMetadata;
  }
  if (*token == "repeat") return Wrap::Repeat;
  if (*token == "mirror") return Wrap::Mirror;
  if (*token == "clamp") return Wrap::Clamp;
  if (*token == "black") return Wrap::Black;
  return Wrap::UseMetadata;
}

UsdSceneTextureInput::Channel channelOf(const std::string& output) {
  using Channel = UsdSceneTextureInput::Channel;
  if (output == "r") return Channel::R;
  if (output == "g") return Channel::G;
  if (output == "b") return Channel::B;
  if (output == "a") return Channel::A;
  if (output == "rgba") return Channel::RGBA;
  return Channel::RGB;
}

// Overwrites only the components that are present and finite, so `out` must already hold its
// defaults: (0.5, NaN, 0.2) read over (0.18, 0.18, 0.18) gives (0.5, 0.18, 0.2). A null property
// or a value of another kind changes nothing.
void copyNumbers(const UsdProperty* property, float* out, size_t width) {
  if (!property || !property->value || property->value->kind != UsdValue::Kind::Number) {
    return;
  }
  const std::vector<double>& n = property->value->numbers;
  for (size_t i = 0; i < width && i < n.size(); ++i) {
    if (std::isfinite(n[i])) {
      out[i] = static_cast<float>(n[i]);
    }
  }
}

} // namespace

// Follows one property to its origin. The result has either `prim` with `output`, when the chain
// ends at a shader output, or `value`, when it ends at a property holding a value, or neither; the
// two are never set together, and callers rely on that to choose between texture and constant.
UsdMaterialReader::Source UsdMaterialReader::resolve(const UsdPrim& prim, const std::string& propertyName, int hops) {
  Source source;
  const UsdProperty* property = prim.property(propertyName);
  if (!property) {
    return source;
  }
  // A property's own value counts only when it has no connection or the hop limit is passed;
  // otherwise its first connection decides.
  if (property->connections.empty() || hops > kMaxHops) {
    source.value = property->value ? property : nullptr;
    return source;
  }
  const std::string& target = property->connections.front();
  const size_t dot = target.rfind('.');
  if (dot == std::string::npos) {
    return source;
  }
  const UsdPrim* targetPrim = stage_.primAt(target.substr(0, dot));
  // "/Mat/Tex.outputs:rgb" splits at the last dot into the prim "/Mat/Tex" and the property
  // "outputs:rgb".
  const std::string targetProperty = target.substr(dot + 1);
  if (!targetPrim) {
    return source;
  }
  // Interface inputs and NodeGraph outputs pass the connection on.
  if (targetPrim->typeName == "Material" || targetPrim->typeName == "NodeGraph" ||
      targetProperty.rfind("inputs:", 0) == 0) {
    Source next = resolve(*targetPrim, targetProperty, hops + 1);
    if (next.prim || next.value || targetPrim->typeName != "Shader") {
      return next;
    }
  }
  if (targetProperty.rfind("outputs:", 0) == 0) {
    source.prim = targetPrim;
    // Drops the eight characters of "outputs:", leaving a name such as "rgb" for channelOf.
    source.output = targetProperty.substr(8);
  }
  return source;
}

int UsdMaterialReader::materialFor(const std::string& path) {
  auto cached = materials_.find(path);
  if (cached != materials_.end()) {
    return cached->second;
  }
  const UsdPrim* prim = stage_.primAt(path);
  if (!prim || prim->typeName != "Material") {
    materialReaderLog().warning("material binding to <{}> names no material", Log::priv(path));
    // Caching the failure as well means a bad path is warned about once, however many meshes bind
    // to it.
    materials_[path] = -1;
    return -1;
  }
  UsdSceneMaterial material;
  material.path = path;
  const int index = static_cast<int>(scene_.materials.size());
  // The index is the slot that push_back fills below. It stays right because reading the inputs
  // adds textures to the scene but no materials; a nested materialFor call in between would break
  // it.
  materials_[path] = index;
  Source surface = resolve(*prim, "outputs:surface", 0);
  // A material with any other surface shader, or none, is still added with default parameters, so
  // its binding gets a valid index.
  if (surface.prim && shaderId(*surface.prim) == "UsdPreviewSurface") {
    const UsdPrim& shader = *surface.prim;
    readInput(shader, "diffuseColor", material.diffuseColor.data(), 3, &material.diffuseTexture, material);
    readInput(shader, "emissiveColor", material.emissiveColor.data(), 3, &material.emissiveTexture, material);
    readInput(shader, "specularColor", material.specularColor.data(), 3, nullptr, material);
    readInput(shader, "metallic", &material.metallic, 1, &material.metallicTexture, material);
    readInput(shader, "roughness", &material.roughness, 1, &material.roughnessTexture, material);
    readInput(shader, "opacity", &material.opacity, 1, &material.opacityTexture, material);
    readInput(shader, "opacityThreshold", &material.opacityThreshold, 1, nullptr, material);
    readInput(shader, "occlusion", &material.occlusion, 1, &material.occlusionTexture, material);
    readInput(shader, "ior", &material.ior, 1, nullptr, material);
    readInput(shader, "clearcoat", &material.clearcoat, 1, nullptr, material);
    readInput(shader, "clearcoatRoughness", &material.clearcoatRoughness, 1, nullptr, material);
    // Only a normal map is of interest here, so there is no constant to fill.
    readInput(shader, "normal", nullptr, 0, &material.normalTexture, material);
    float specularWorkflow = 0;
    readInput(shader, "useSpecularWorkflow", &specularWorkflow, 1, nullptr, material);
    material.useSpecularWorkflow = specularWorkflow != 0;
  }
  scene_.materials.push_back(std::move(material));
  return index;
}

// `constant` must point to at least `width` floats holding the default, and may be null, as may
// `texture`, when the input has no such form. With a texture connected the constant keeps its
// default.
void UsdMaterialReader::readInput(const UsdPrim& shader, const std::string& input, float* constant, int width,
                                  UsdSceneTextureInput* texture, UsdSceneMaterial& material) {
  Source source = resolve(shader, "inputs:" + input, 0);
  if (source.value && constant) {
    copyNumbers(source.value, constant, static_cast<size_t>(width));
  }
  if (source.prim && texture && shaderId(*source.prim) == "UsdUVTexture") {
    readTexture(*source.prim, source.output, *texture, material);
  }
}

void UsdMaterialReader::readTexture(const UsdPrim& shader, const std::string& output, UsdSceneTextureInput& texture,
                                    UsdSceneMaterial& material) {
  using ColorSpace = UsdSceneTextureInput::ColorSpace;
  texture.channel = channelOf(output);
  texture.wrapS = wrapOf(textOf(resolve(shader, "inputs:wrapS", 0).value));
  texture.wrapT = wrapOf(textOf(resolve(shader, "inputs:wrapT", 0).value));
  copyNumbers(resolve(shader, "inputs:scale", 0).value, texture.scale.data(), 4);
  copyNumbers(resolve(shader, "inputs:bias", 0).value, texture.bias.data(), 4);
  copyNumbers(resolve(shader, "inputs:fallback", 0).value, texture.fallback.data(), 4);
  const std::string* space = textOf(resolve(shader, "inputs:sourceColorSpace", 0).value);
  texture.colorSpace = !space ? ColorSpace::Auto : *space == "sRGB" ? ColorSpace::SRGB
                                               : *space == "raw"   ? ColorSpace::Raw
                                                                   : ColorSpace::Auto;
  if (const UsdProperty* file = resolve(shader, "inputs:file", 0).value) {
    texture.texture = textureFor(*file);
  }
  // Coordinates are read even when the image failed to load and the texture index is -1.
  readCoordinates(shader, texture, material, 0);
}

// Follows inputs:st to the primvar reader (through UsdTransform2d).
void UsdMaterialReader::readCoordinates(const UsdPrim& shader, UsdSceneTextureInput& texture,
                                        UsdSceneMaterial& material, int hops) {
  // The texture shader is asked for "st"; each UsdTransform2d passed on the way is then asked for
  // "in". `hops` counts these transforms, separately from the hops inside resolve, which start at
  // 0 on every call.
  Source st = resolve(shader, hops == 0 ? "inputs:st" : "inputs:in", 0);
  if (!st.prim || hops > kMaxHops) {
    return;
  }
  const std::string id = shaderId(*st.prim);
  if (id == "UsdTransform2d") {
    copyNumbers(resolve(*st.prim, "inputs:scale", 0).value, texture.uvScale.data(), 2);
    copyNumbers(resolve(*st.prim, "inputs:translation", 0).value, texture.uvTranslation.data(), 2);
    copyNumbers(resolve(*st.prim, "inputs:rotation", 0).value, &texture.uvRotationDegrees, 1);
    readCoordinates(*st.prim, texture, material, hops + 1);
  } else if (id.rfind("UsdPrimvarReader_", 0) == 0) {
    if (const std::string* name = textOf(resolve(*st.prim, "inputs:varname", 0).value); name && !name->empty()) {
      // The name is stored on the material, not the texture, because a mesh carries a single uv
      // stream.
      material.uvPrimvar = *name;
    }
  }
}

int UsdMaterialReader::textureFor(const UsdProperty& file) {
  const std::string* path = file.value ? file.value->firstText() : nullptr;
  if (!path || path->empty()) {
    return -1;
  }
  std::string why;
  // The property is passed in whole because the asset path is opened together with the layer its
  // value came from.
  auto asset = stage_.openAsset(file.valueLayer, *path, why);
  if (!asset) {
    materialReaderLog().warning("texture @{}@ named in {} not loaded: {}", Log::priv(*path),
                                Log::priv(file.valueLayer), Log::priv(why));
    return -1;
  }
  // The key is the identifier of the opened asset, not the authored path, so differently written
  // paths that open the same identifier share one scene texture.
  auto cached = textures_.find(asset->identifier);
  if (cached != textures_.end()) {
    return cached->second;
  }
  const int index = static_cast<int>(scene_.textures.size());
  scene_.textures.push_back({asset->identifier, asset->bytes});
  textures_[asset->identifier] = index;
  return index;
}

} // namespace lanternfly::platform
