#pragma once
// Tessellation of the implicit shapes (Cube, Sphere, Cylinder, Cone,
// Capsule) into triangle lists in the shape's own space, with outward
// normals and counter-clockwise front faces. Curved shapes use a fixed
// resolution that looks round at model-preview sizes.

#include <vector>

#include "platform/usd/UsdMath.h"

namespace lanternfly::platform::UsdShapes {

struct Triangles {
  std::vector<usdmath::Vec3> positions; // 3 per triangle
  std::vector<usdmath::Vec3> normals;   // one per position
};

inline constexpr int kSegments = 32; // around the axis
inline constexpr int kRings = 16;    // pole to pole on a sphere

Triangles cube(double size);
Triangles sphere(double radius);
// `axis` is 'X', 'Y' or 'Z' (anything else counts as 'Z').
Triangles cylinder(double radius, double height, char axis);
Triangles cone(double radius, double height, char axis);
Triangles capsule(double radius, double height, char axis);

} // namespace lanternfly::platform::UsdShapes
