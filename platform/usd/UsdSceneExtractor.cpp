/*
 * Walks a composed stage depth first and flattens what it draws into one UsdScene. extract()
 * builds an Extractor, whose visit() passes the world matrix and the nearest material binding down
 * the tree and sends prims to mesh(), shape() or light(). The first two charge their triangles to
 * one running total, then fill a Target with unindexed, parallel vertex streams that are already
 * in Y-up scene space, and finish() moves it into the scene. Numeric data is read through pointers
 * into the stage, so the stage must stay alive and unchanged during the walk.
 */
#include "platform/usd/UsdSceneExtractor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "platform/Log.h"
#include "platform/usd/UsdError.h"
#include "platform/usd/UsdMaterialReader.h"
#include "platform/usd/UsdMath.h"
#include "platform/usd/UsdShapes.h"

namespace lanternfly::platform {
namespace {

using namespace usdmath;

const Logger& sceneExtractorLog() {
  return Log::get("studio.quillmere.Lanternfly", "USD");
}

// Geometry is worked out in double; narrowing to float comes last, after the matrix products, so
// their rounding does not add up.
UsdFloat3 toFloat3(const Vec3& v) {
  return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

// A missing, non-scalar or non-finite value gives the fallback, so a NaN radius turns into the
// shape's default radius.
double numberOf(const UsdPrim& prim, std::string_view name, double fallback) {
  const UsdValue* value = prim.value(name);
  return value && value->scalar() && std::isfinite(*value->scalar()) ? *value->scalar() : fallback;
}

std::string tokenOf(const UsdPrim& prim, std::string_view name, const std::string& fallback) {
  const UsdValue* value = prim.value(name);
  return value && value->firstText() ? *value->firstText() : fallback;
}

// Numbers of a value when it holds `width` per element.
const std::vector<double>* numbersOf(const UsdPrim& prim, std::string_view name, int width) {
  const UsdValue* value = prim.value(name);
  // The width check lets callers step through the flat array with a fixed stride, such as x, y, z
  // for width 3. Null stands alike for a missing, non-numeric or wrongly sized value. The pointer
  // is borrowed from the prim and must not outlive it.
  if (!value || value->kind != UsdValue::Kind::Number || value->width != width) {
    return nullptr;
  }
  return &value->numbers;
}

// --- transforms ---------------------------------------------------------------

// The matrix of one xformOp, by its type ("translate", "rotateXYZ", ...).
std::optional<Mat4> opMatrix(const std::string& type, const UsdValue& value) {
  const std::vector<double>& n = value.numbers;
  if (value.kind != UsdValue::Kind::Number) {
    return std::nullopt;
  }
  // The component count is checked along with the type, so a known op with the wrong number of
  // values falls through to nullopt instead of reading past the array.
  if ((type == "translate" || type == "scale") && n.size() == 3) {
    return type == "translate" ? translation({n[0], n[1], n[2]}) : scaling({n[0], n[1], n[2]});
  }
  if (type == "scale" && n.size() == 1) {
    return scaling({n[0], n[0], n[0]});
  }
  if ((type == "rotateX" || type == "rotateY" || type == "rotateZ") && n.size() == 1) {
    // The axis letter becomes an index by subtraction: X is 0, Y is 1, Z is 2.
    return rotation(type.back() - 'X', n[0]);
  }
  if (type.size() == 9 && type.compare(0, 6, "rotate") == 0 && n.size() == 3) {
    // rotateABC: about A first, then B, then C.
    Mat4 m = identity();
    // The angles are stored in X, Y, Z order whatever the op's name says, so they are picked by
    // axis and not by i. For rotateZYX the first step takes axis 2 and n[2], the last takes axis 0
    // and n[0]. Each new rotation goes on the left, which makes it act after those before it.
    for (int i = 0; i < 3; ++i) {
      const int axis = type[6 + i] - 'X';
      if (axis < 0 || axis > 2) {
        return std::nullopt;
      }
      m = multiply(rotation(axis, n[static_cast<size_t>(axis)]), m);
    }
    return m;
  }
  if (type == "orient" && n.size() == 4) {
    return rotation(n[0], n[1], n[2], n[3]);
  }
  if (type == "transform" && n.size() == 16) {
    Mat4 m;
    std::copy(n.begin(), n.end(), m.begin());
    return m;
  }
  return std::nullopt;
}

// The prim's local transform from its xformOpOrder; `resets` when the order
// starts with !resetXformStack! (the parent's transform is then ignored).
Mat4 localTransform(const UsdPrim& prim, bool& resets) {
  resets = false;
  Mat4 m = identity();
  const UsdValue* order = prim.value("xformOpOrder");
  if (!order || !order->isText()) {
    return m;
  }
  for (const std::string& entry : order->texts) {
    if (entry == "!resetXformStack!") {
      resets = true;
      // Ops listed before the reset are dropped too, not just the parent's matrix, which visit()
      // leaves out when it sees the flag.
      m = identity();
      continue;
    }
    // Both prefixes are 8 characters long, hence the two substr(8) calls.
    // "!invert!xformOp:translate:pivot" gives the name "xformOp:translate:pivot", under which the
    // value is stored, and the type "translate", cut at the second colon. The suffix only tells
    // apart several ops of the same type.
    const bool inverse = entry.rfind("!invert!", 0) == 0;
    const std::string name = inverse ? entry.substr(8) : entry;
    if (name.rfind("xformOp:", 0) != 0) {
      continue;
    }
    const std::string type = name.substr(8, name.find(':', 8) == std::string::npos ? std::string::npos
                                                                                   : name.find(':', 8) - 8);
    const UsdValue* value = prim.value(name);
    std::optional<Mat4> op = value ? opMatrix(type, *value) : std::nullopt;
    if (!op) {
      sceneExtractorLog().warning("{}: ignored transform op {}", Log::priv(prim.path), Log::pub(entry));
      continue;
    }
    if (inverse) {
      Mat4 inverted;
      // An op with no inverse, such as a scale with a zero in it, is left out and the rest of the
      // order still applies.
      if (!invert(*op, inverted)) {
        continue;
      }
      op = inverted;
    }
    // Each op goes on the right, so the last one listed acts on a point first. With translate,
    // rotate, scale in the order, a point is scaled, then rotated, then moved.
    m = multiply(m, *op);
  }
  return m;
}

// --- primvars ------------------------------------------------------------------

// A primvar's values resolved per corner of the mesh's faces.
struct Primvar {
  // Borrowed from the prim's property, so a Primvar is only usable while the stage is. Null marks
  // a primvar that is missing, not numeric or too narrow.
  const std::vector<double>* values = nullptr;
  int width = 0;
  std::string interpolation;
  std::vector<int64_t> indices; // empty: not indexed
  size_t elements = 0;

  bool valid() const { return values != nullptr; }
  // Element for a corner (face, corner of all faces, point); -1 if none.
  int64_t element(size_t face, size_t faceVertex, size_t point) const {
    // Interpolation picks the slot, then the optional index list maps the slot to an element. With
    // faceVarying data and indices {0, 2, 1}, the third corner of the mesh reads element 1. Both
    // steps are range checked, since authored arrays may be shorter than the topology; callers
    // must test for -1 before calling at3().
    size_t i = 0;
    if (interpolation == "constant") {
      i = 0;
    } else if (interpolation == "uniform") {
      i = face;
    } else if (interpolation == "faceVarying") {
      i = faceVertex;
    } else {
      i = point; // vertex, varying
    }
    if (!indices.empty()) {
      if (i >= indices.size()) {
        return -1;
      }
      const int64_t mapped = indices[i];
      return mapped >= 0 && static_cast<size_t>(mapped) < elements ? mapped : -1;
    }
    return i < elements ? static_cast<int64_t>(i) : -1;
  }
  Vec3 at3(int64_t e) const {
    // Elements are packed one after another, so element e starts at e * width. Components past the
    // width read as 0, and those after the third are ignored: a two-wide uv gives {u, v, 0}, and
    // an rgba colour loses its alpha.
    const double* p = values->data() + static_cast<size_t>(e) * static_cast<size_t>(width);
    return {p[0], width > 1 ? p[1] : 0, width > 2 ? p[2] : 0};
  }
};

Primvar primvar(const UsdPrim& prim, const std::string& name, int minWidth, const char* defaultInterpolation) {
  Primvar out;
  const UsdProperty* property = prim.property(name);
  // Wider elements than asked for are accepted; at3() strides by the real width and not by
  // minWidth.
  if (!property || !property->value || property->value->kind != UsdValue::Kind::Number ||
      property->value->width < minWidth) {
    return out;
  }
  out.values = &property->value->numbers;
  out.width = property->value->width;
  out.elements = property->value->count();
  auto interpolation = property->metadata.find("interpolation");
  out.interpolation = interpolation != property->metadata.end() && interpolation->second.firstText()
                          ? *interpolation->second.firstText()
                          : defaultInterpolation;
  if (const UsdValue* indices = prim.value(name + ":indices")) {
    for (double index : indices->numbers) {
      out.indices.push_back(static_cast<int64_t>(index));
    }
  }
  return out;
}

// --- extraction ------------------------------------------------------------------

class Extractor {
public:
  // The scene is filled in place through the reference, so it must outlive the Extractor.
  // Stage-wide settings are fixed here, before run(), because target() and light() use upTurn_ for
  // every prim they convert.
  Extractor(const UsdStage& stage, UsdScene& scene, size_t maxTriangles)
      : stage_(stage), scene_(scene), maxTriangles_(maxTriangles), materials_(stage, scene) {
    const std::string up = stage.rootLayer().upAxis.value_or("Y");
    scene.upAxis = up == "Z" ? UsdScene::UpAxis::Z : UsdScene::UpAxis::Y;
    if (up != "Y" && up != "Z") {
      sceneExtractorLog().warning("{}: upAxis \"{}\" is not Y or Z; Y is used",
                                  Log::priv(stage.rootLayer().identifier), up);
    }
    // Turning by -90 degrees about X takes +Z to +Y. The scene still records the authored up axis,
    // although its geometry is Y-up from here on.
    upTurn_ = scene.upAxis == UsdScene::UpAxis::Z ? rotation(0, -90) : identity();
    // Recorded only: positions stay in stage units and are not scaled to metres. A layer that
    // gives no unit counts as centimetres.
    scene.metersPerUnit = stage.rootLayer().metersPerUnit.value_or(0.01);
    scene.defaultPrim = stage.defaultPrim();
  }

  void run() {
    for (const auto& child : stage_.pseudoRoot().children) {
      visit(*child, identity(), "");
    }
  }

private:
  // Each early return drops the prim's whole subtree, as the children are visited only at the end.
  // So a child cannot undo a hidden or proxy ancestor.
  void visit(const UsdPrim& prim, const Mat4& parentWorld, const std::string& inheritedBinding) {
    if (!prim.isDefined()) {
      return; // overs describe nothing; classes are templates
    }
    const std::string purpose = tokenOf(prim, "purpose", "default");
    if (purpose == "guide" || purpose == "proxy") {
      return;
    }
    if (tokenOf(prim, "visibility", "inherited") == "invisible") {
      return;
    }
    const std::string& type = prim.typeName;
    // Materials are reached through bindings and GeomSubsets by their Mesh, so none of them is
    // walked as geometry.
    if (type == "Material" || type == "Shader" || type == "NodeGraph" || type == "GeomSubset") {
      return;
    }
    bool resets = false;
    const Mat4 local = localTransform(prim, resets);
    // The parent goes on the left, so the local transform acts first. After a reset the local
    // matrix is the world matrix, and children build on that.
    const Mat4 world = resets ? local : multiply(parentWorld, local);
    std::string binding = inheritedBinding;
    // The nearest prim with a binding wins; without one, the ancestor's path is passed on
    // unchanged. Only the first target counts.
    if (const UsdProperty* rel = prim.property("material:binding"); rel && !rel->targets.empty()) {
      binding = rel->targets.front();
    }
    if (type == "Mesh") {
      mesh(prim, world, binding);
    } else if (type == "Cube" || type == "Sphere" || type == "Cylinder" || type == "Cone" || type == "Capsule") {
      shape(prim, world, binding);
    } else if (type == "DistantLight") {
      light(prim, world);
    }
    for (const auto& child : prim.children) {
      visit(*child, world, binding);
    }
  }

  void spend(size_t triangles, const UsdPrim& prim) {
    // The total runs over the whole stage, not per mesh, and reaching the cap exactly is still
    // allowed. mesh() calls this before it reserves memory, so a huge mesh throws before its
    // vertex streams are allocated.
    triangles_ += triangles;
    if (triangles_ > maxTriangles_) {
      throw UsdError(stage_.rootLayer().identifier, prim.path,
                     "the model has more than " + std::to_string(maxTriangles_) + " triangles");
    }
  }

  // One mesh being filled: `full` takes local points to scene space.
  struct Target {
    UsdSceneMesh mesh;
    Mat4 full;
    Mat4 normals;
    bool swapWinding = false;
  };

  Target target(const UsdPrim& prim, const Mat4& world) {
    Target t;
    t.mesh.path = prim.path;
    // The up-axis turn is applied last, after the prim's world matrix.
    t.full = multiply(upTurn_, world);
    // Kept alongside the positions, which already have it applied; applying it to them again would
    // move the mesh twice.
    t.mesh.transform = t.full;
    t.normals = normalMatrix(t.full);
    // A negative determinant means the transform mirrors, which turns counter-clockwise triangles
    // clockwise. A scale of (-1, 1, 1) does so, and swapping two corners of each triangle turns
    // them back.
    t.swapWinding = determinant3(t.full) < 0;
    t.mesh.doubleSided = numberOf(prim, "doubleSided", 0) != 0;
    return t;
  }

  void finish(Target& t) {
    // A mesh whose faces are all points or lines ends up with no vertices and is not added. The
    // mesh is moved out, so the Target is spent after this call.
    if (!t.mesh.positions.empty()) {
      scene_.meshes.push_back(std::move(t.mesh));
    }
  }

  // --- Mesh prims ---
  void mesh(const UsdPrim& prim, Mat4 world, const std::string& binding) {
    const std::vector<double>* points = numbersOf(prim, "points", 3);
    const UsdValue* counts = prim.value("faceVertexCounts");
    const UsdValue* indices = prim.value("faceVertexIndices");
    if (!points || !counts || !indices || counts->kind != UsdValue::Kind::Number ||
        indices->kind != UsdValue::Kind::Number) {
      return;
    }
    const size_t pointCount = points->size() / 3;
    size_t corners = 0;
    for (double c : counts->numbers) {
      // Written as !(c >= 0) so that NaN is refused along with negatives. The upper bound keeps
      // the cast to size_t in range.
      if (!(c >= 0) || c > static_cast<double>(indices->numbers.size())) {
        sceneExtractorLog().warning("{}: invalid face vertex count; mesh skipped", Log::priv(prim.path));
        return;
      }
      corners += static_cast<size_t>(c);
    }
    // Counts {4, 3} need exactly 7 indices. This match and the index check below are what allow
    // the later loops to read vertex and points without testing again.
    if (corners != indices->numbers.size()) {
      sceneExtractorLog().warning("{}: face vertex counts and indices disagree; mesh skipped",
                                  Log::priv(prim.path));
      return;
    }
    std::vector<size_t> vertex(corners);
    for (size_t i = 0; i < corners; ++i) {
      const double v = indices->numbers[i];
      if (!(v >= 0) || v >= static_cast<double>(pointCount)) {
        sceneExtractorLog().warning("{}: face vertex index out of range; mesh skipped", Log::priv(prim.path));
        return;
      }
      vertex[i] = static_cast<size_t>(v);
    }
    if (const std::vector<double>* bind = numbersOf(prim, "primvars:skel:geomBindTransform", 16)) {
      Mat4 m;
      std::copy(bind->begin(), bind->end(), m.begin());
      // On the right, so the bind transform acts on the points before the world matrix does.
      world = multiply(world, m); // bind pose: the skeleton's joints do not move
    }
    Target t = target(prim, world);
    const bool leftHanded = tokenOf(prim, "orientation", "rightHanded") == "leftHanded";
    const size_t faces = counts->numbers.size();

    // Materials: the mesh's own and its face subsets'.
    const int meshMaterial = binding.empty() ? -1 : materials_.materialFor(binding);
    std::vector<int> faceGroup(faces, -1); // index into groups, -1: the mesh's material
    std::vector<int> groupMaterial;
    for (const auto& child : prim.children) {
      if (child->typeName != "GeomSubset" || tokenOf(*child, "elementType", "face") != "face") {
        continue;
      }
      const UsdValue* subsetFaces = child->value("indices");
      const UsdProperty* rel = child->property("material:binding");
      if (!subsetFaces) {
        continue;
      }
      // A subset without a binding still gets its own group, filled with the mesh's material, so
      // group numbers and groupMaterial stay in step.
      const int group = static_cast<int>(groupMaterial.size());
      groupMaterial.push_back(rel && !rel->targets.empty() ? materials_.materialFor(rel->targets.front()) : meshMaterial);
      for (double f : subsetFaces->numbers) {
        // A face claimed by two subsets stays with the first, so no triangle is emitted twice.
        // Out-of-range and NaN face numbers are ignored.
        if (f >= 0 && f < static_cast<double>(faces) && faceGroup[static_cast<size_t>(f)] < 0) {
          faceGroup[static_cast<size_t>(f)] = group;
        }
      }
    }
    // A mesh carries one uv set, so one material has to name it: the mesh's own, else the first
    // subset material found. With -1 for the mesh and {-1, 2, 5} for the groups, material 2
    // decides.
    int uvMaterial = meshMaterial;
    for (int m : groupMaterial) {
      uvMaterial = uvMaterial < 0 ? m : uvMaterial;
    }
    const std::string uvName = uvMaterial >= 0 ? scene_.materials[static_cast<size_t>(uvMaterial)].uvPrimvar : "st";

    Primvar normals = primvar(prim, "primvars:normals", 3, "vertex");
    // The primvar form takes precedence over the plain normals attribute, which is read only when
    // the first is unusable.
    if (!normals.valid()) {
      normals = primvar(prim, "normals", 3, "vertex");
    }
    Primvar uvs = primvar(prim, "primvars:" + uvName, 2, "vertex");
    Primvar colors = primvar(prim, "primvars:displayColor", 3, "constant");

    // Smooth normals from the faces when none are authored (area weighted).
    std::vector<Vec3> computed;
    if (!normals.valid()) {
      computed.assign(pointCount, {0, 0, 0});
      size_t start = 0;
      for (size_t f = 0; f < faces; ++f) {
        const size_t n = static_cast<size_t>(counts->numbers[f]);
        // Polygons are cut into a fan around their first corner: a quad gives (0, 1, 2) and (0, 2,
        // 3). The emitting loop below cuts the same way, and faces with fewer than three corners
        // give nothing.
        for (size_t k = 1; k + 1 < n; ++k) {
          size_t a = vertex[start], b = vertex[start + k], c = vertex[start + k + 1];
          if (leftHanded) {
            std::swap(b, c);
          }
          const Vec3 pa{(*points)[a * 3], (*points)[a * 3 + 1], (*points)[a * 3 + 2]};
          const Vec3 pb{(*points)[b * 3], (*points)[b * 3 + 1], (*points)[b * 3 + 2]};
          const Vec3 pc{(*points)[c * 3], (*points)[c * 3 + 1], (*points)[c * 3 + 2]};
          // The cross product is as long as twice the triangle's area. Adding it without
          // normalising is what gives large faces more weight; the sum is normalised in
          // emitCorner. The swap above keeps the result outward on left-handed meshes.
          const Vec3 n3 = cross({pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]}, {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]});
          for (size_t p : {a, b, c}) {
            for (int i = 0; i < 3; ++i) {
              computed[p][static_cast<size_t>(i)] += n3[static_cast<size_t>(i)];
            }
          }
        }
        start += n;
      }
    }

    size_t triangles = 0;
    for (double c : counts->numbers) {
      // A fan over n corners has n - 2 triangles. The test comes first because the unsigned
      // subtraction would wrap for n below 2.
      triangles += c >= 3 ? static_cast<size_t>(c) - 2 : 0;
    }
    spend(triangles, prim);
    t.mesh.positions.reserve(triangles * 3);

    // Faces are emitted group by group and not in file order, so each face's first corner has to
    // be known beforehand.
    std::vector<size_t> faceStart(faces);
    for (size_t f = 0, start = 0; f < faces; ++f) {
      faceStart[f] = start;
      start += static_cast<size_t>(counts->numbers[f]);
    }
    // Left-handed order and a mirroring transform each reverse the winding, and together they
    // cancel out: a left-handed mesh under a mirror needs no swap.
    const bool swap = leftHanded != t.swapWinding;
    // Appends one vertex to each stream in use. Whether uvs or colours are written depends on the
    // whole mesh and not on the corner, and a corner without an element gets a filler value, so
    // the streams keep the same length as positions.
    auto emitCorner = [&](size_t face, size_t faceVertex) {
      const size_t p = vertex[faceVertex];
      t.mesh.positions.push_back(toFloat3(transformPoint(t.full, {(*points)[p * 3], (*points)[p * 3 + 1], (*points)[p * 3 + 2]})));
      Vec3 n = computed.empty() ? Vec3{0, 0, 0} : computed[p];
      if (normals.valid()) {
        const int64_t e = normals.element(face, faceVertex, p);
        n = e >= 0 ? normals.at3(e) : Vec3{0, 0, 0};
      }
      t.mesh.normals.push_back(toFloat3(normalised(transformDirection(t.normals, n))));
      if (uvs.valid()) {
        const int64_t e = uvs.element(face, faceVertex, p);
        const Vec3 uv = e >= 0 ? uvs.at3(e) : Vec3{0, 0, 0};
        t.mesh.uvs.push_back({static_cast<float>(uv[0]), static_cast<float>(uv[1])});
      }
      if (colors.valid()) {
        const int64_t e = colors.element(face, faceVertex, p);
        t.mesh.colors.push_back(toFloat3(e >= 0 ? colors.at3(e) : Vec3{0.18, 0.18, 0.18}));
      }
    };
    // One pass per group puts its triangles side by side, so each submesh is a single vertex
    // range. Group -1 comes first and holds the faces no subset claimed; groups without triangles
    // leave no submesh.
    for (int group = -1; group < static_cast<int>(groupMaterial.size()); ++group) {
      UsdSceneSubmesh submesh;
      submesh.firstVertex = static_cast<uint32_t>(t.mesh.positions.size());
      submesh.material = group < 0 ? meshMaterial : groupMaterial[static_cast<size_t>(group)];
      for (size_t f = 0; f < faces; ++f) {
        if (faceGroup[f] != group) {
          continue;
        }
        const size_t n = static_cast<size_t>(counts->numbers[f]);
        for (size_t k = 1; k + 1 < n; ++k) {
          emitCorner(f, faceStart[f]);
          emitCorner(f, faceStart[f] + (swap ? k + 1 : k));
          emitCorner(f, faceStart[f] + (swap ? k : k + 1));
        }
      }
      submesh.vertexCount = static_cast<uint32_t>(t.mesh.positions.size()) - submesh.firstVertex;
      if (submesh.vertexCount > 0) {
        t.mesh.submeshes.push_back(submesh);
      }
    }
    finish(t);
  }

  // --- implicit shapes ---
  void shape(const UsdPrim& prim, const Mat4& world, const std::string& binding) {
    const std::string& type = prim.typeName;
    const char axis = tokenOf(prim, "axis", "Z").front();
    UsdShapes::Triangles triangles;
    if (type == "Cube") {
      triangles = UsdShapes::cube(numberOf(prim, "size", 2));
    } else if (type == "Sphere") {
      triangles = UsdShapes::sphere(numberOf(prim, "radius", 1));
    } else if (type == "Cylinder") {
      triangles = UsdShapes::cylinder(numberOf(prim, "radius", 1), numberOf(prim, "height", 2), axis);
    } else if (type == "Cone") {
      triangles = UsdShapes::cone(numberOf(prim, "radius", 1), numberOf(prim, "height", 2), axis);
    } else {
      // A capsule's height covers only the straight part: the defaults 0.5 and 1 make a shape 2
      // units long with its caps.
      triangles = UsdShapes::capsule(numberOf(prim, "radius", 0.5), numberOf(prim, "height", 1), axis);
    }
    spend(triangles.positions.size() / 3, prim);
    Target t = target(prim, world);
    Primvar colors = primvar(prim, "primvars:displayColor", 3, "constant");
    // The whole shape takes a single colour, looked up as the first element. If there is none, the
    // colour stream stays empty.
    const std::optional<UsdFloat3> color =
        colors.valid() && colors.element(0, 0, 0) >= 0 ? std::optional(toFloat3(colors.at3(colors.element(0, 0, 0))))
                                                       : std::nullopt;
    for (size_t i = 0; i < triangles.positions.size(); i += 3) {
      // Corners go out as 0, 1, 2, or as 0, 2, 1 under a mirroring transform, to keep front faces
      // counter-clockwise.
      for (size_t k : {size_t{0}, t.swapWinding ? size_t{2} : size_t{1}, t.swapWinding ? size_t{1} : size_t{2}}) {
        t.mesh.positions.push_back(toFloat3(transformPoint(t.full, triangles.positions[i + k])));
        t.mesh.normals.push_back(toFloat3(normalised(transformDirection(t.normals, triangles.normals[i + k]))));
        if (color) {
          t.mesh.colors.push_back(*color);
        }
      }
    }
    t.mesh.submeshes.push_back({0, static_cast<uint32_t>(t.mesh.positions.size()),
                                binding.empty() ? -1 : materials_.materialFor(binding)});
    finish(t);
  }

  // --- lights ---
  void light(const UsdPrim& prim, const Mat4& world) {
    UsdSceneLight light;
    light.path = prim.path;
    // A distant light shines along its local -Z. This is a direction of travel and not a surface
    // normal, so it takes the plain matrix and not normalMatrix().
    light.direction = toFloat3(normalised(transformDirection(multiply(upTurn_, world), {0, 0, -1})));
    const std::vector<double>* color = numbersOf(prim, "inputs:color", 3);
    if (!color) {
      color = numbersOf(prim, "color", 3);
    }
    if (color) {
      light.color = toFloat3({(*color)[0], (*color)[1], (*color)[2]});
    }
    // The inputs: name is preferred and the bare name is its fallback; 1 applies when neither
    // gives a finite number.
    light.intensity = static_cast<float>(numberOf(prim, "inputs:intensity", numberOf(prim, "intensity", 1)));
    scene_.lights.push_back(std::move(light));
  }

  const UsdStage& stage_;
  UsdScene& scene_;
  const size_t maxTriangles_;
  size_t triangles_ = 0;
  // Stays the identity unless the stage is Z-up.
  Mat4 upTurn_ = identity();
  UsdMaterialReader materials_;
};

} // namespace

size_t UsdScene::triangleCount() const {
  size_t total = 0;
  for (const UsdSceneMesh& mesh : meshes) {
    total += mesh.triangleCount();
  }
  return total;
}

UsdSceneBounds UsdScene::bounds() const {
  UsdSceneBounds b;
  for (const UsdSceneMesh& mesh : meshes) {
    for (const UsdFloat3& p : mesh.positions) {
      for (size_t i = 0; i < 3; ++i) {
        // The first point sets both ends of the box. The empty flag may be cleared only after all
        // three axes are done, or y and z would be compared with unset limits.
        b.min[i] = b.empty ? p[i] : std::min(b.min[i], p[i]);
        b.max[i] = b.empty ? p[i] : std::max(b.max[i], p[i]);
      }
      b.empty = false;
    }
  }
  return b;
}

UsdScene UsdSceneExtractor::extract(const UsdStage& stage, size_t maxTriangles) {
  UsdScene scene;
  // The Extractor lives for this statement only. If run() throws, the partly filled scene is
  // discarded with it.
  Extractor(stage, scene, maxTriangles).run();
  return scene;
}

UsdScene UsdSceneExtractor::load(const std::string& path, UsdAbandonFlag abandon) {
  // The abandon flag goes to opening only; once the stage is open, extraction runs to its end
  // under the default triangle cap.
  return extract(*UsdStage::open(path, abandon));
}

} // namespace lanternfly::platform
