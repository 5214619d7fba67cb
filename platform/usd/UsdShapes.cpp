/*
 * Builds the implicit shapes as flat triangle lists, three positions and three normals per
 * triangle. The round ones are made around +Z by revolve(), which sweeps a profile of
 * ProfilePoints, and disc(), which closes flat ends; alongAxis() then turns the finished list to
 * the wanted axis. The cube is built directly, face by face.
 */
#include "platform/usd/UsdShapes.h"

#include <cmath>

namespace lanternfly::platform::UsdShapes {
namespace {

using usdmath::Vec3;

// A point of a profile revolved about +Z: radius, height and the normal's
// radial and axial parts.
struct ProfilePoint {
  double r, z, nr, nz;
};

// Serves for positions and normals alike: given a normal's radial and axial parts, it returns the
// normal at that angle.
Vec3 around(double r, double z, double angle) { return {r * std::cos(angle), r * std::sin(angle), z}; }

void emit(Triangles& out, const Vec3& a, const Vec3& na, const Vec3& b, const Vec3& nb, const Vec3& c, const Vec3& nc) {
  out.positions.insert(out.positions.end(), {a, b, c});
  out.normals.insert(out.normals.end(), {na, nb, nc});
}

// Revolves a smooth profile (bottom to top) into a band of quads.
void revolve(Triangles& out, const std::vector<ProfilePoint>& profile) {
  for (size_t i = 0; i + 1 < profile.size(); ++i) {
    const ProfilePoint& p = profile[i];
    const ProfilePoint& q = profile[i + 1];
    for (int j = 0; j < kSegments; ++j) {
      const double a0 = 2 * M_PI * j / kSegments, a1 = 2 * M_PI * (j + 1) / kSegments;
      // A and B lie on the lower ring, C and D above them. This order is counter-clockwise from
      // outside only while the profile runs from bottom to top.
      const Vec3 A = around(p.r, p.z, a0), B = around(p.r, p.z, a1);
      const Vec3 C = around(q.r, q.z, a1), D = around(q.r, q.z, a0);
      const Vec3 nA = around(p.nr, p.nz, a0), nB = around(p.nr, p.nz, a1);
      const Vec3 nC = around(q.nr, q.nz, a1), nD = around(q.nr, q.nz, a0);
      // At radius 0 a ring shrinks to a point and one triangle of the quad has no area. At the
      // cone's tip C and D coincide, so only A, B, C is emitted.
      if (p.r > 0) {
        emit(out, A, nA, B, nB, C, nC);
      }
      if (q.r > 0) {
        emit(out, A, nA, C, nC, D, nD);
      }
    }
  }
}

void disc(Triangles& out, double radius, double z, bool up) {
  const Vec3 n{0, 0, up ? 1.0 : -1.0};
  const Vec3 centre{0, 0, z};
  for (int j = 0; j < kSegments; ++j) {
    const Vec3 a = around(radius, z, 2 * M_PI * j / kSegments);
    const Vec3 b = around(radius, z, 2 * M_PI * (j + 1) / kSegments);
    // Seen from below the angles run the other way round, so the lower disc swaps its two rim
    // points to face outward.
    if (up) {
      emit(out, centre, n, a, n, b, n);
    } else {
      emit(out, centre, n, b, n, a, n);
    }
  }
}

// A hemisphere's profile: from the equator at `z` to the pole, upward or
// downward, ordered bottom to top.
std::vector<ProfilePoint> hemisphere(double radius, double z, bool upper) {
  std::vector<ProfilePoint> points;
  for (int i = 0; i <= kRings / 2; ++i) {
    // With 16 rings i runs from 0 to 8: the upper half goes from 0 to pi/2, the lower from -pi/2
    // to 0.
    const double t = (upper ? i : i - kRings / 2) * M_PI / kRings; // -pi/2..0 or 0..pi/2
    points.push_back({radius * std::cos(t), z + radius * std::sin(t), std::cos(t), std::sin(t)});
  }
  return points;
}

Triangles alongAxis(Triangles t, char axis) {
  if (axis != 'X' && axis != 'Y') {
    return t;
  }
  for (auto* stream : {&t.positions, &t.normals}) {
    for (Vec3& v : *stream) {
      // Both mappings rotate the coordinates cyclically, (0, 0, 1) becoming (1, 0, 0) or (0, 1,
      // 0). Swapping just two of them would mirror the shape and reverse its winding.
      v = axis == 'X' ? Vec3{v[2], v[0], v[1]} : Vec3{v[1], v[2], v[0]};
    }
  }
  return t;
}

} // namespace

Triangles cube(double size) {
  Triangles out;
  const double h = size / 2;
  for (int axis = 0; axis < 3; ++axis) {
    for (int sign = -1; sign <= 1; sign += 2) {
      Vec3 n{0, 0, 0}, u{0, 0, 0}, v{0, 0, 0};
      n[axis] = sign;
      // Giving u the sign of n keeps u x v equal to n on both sides, so the same corner order
      // faces outward on all six faces.
      u[(axis + 1) % 3] = sign;
      v[(axis + 2) % 3] = 1; // u x v = n
      Vec3 corner[4];
      const double su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
      for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 3; ++c) {
          corner[k][c] = h * (n[c] + su[k] * u[c] + sv[k] * v[c]);
        }
      }
      emit(out, corner[0], n, corner[1], n, corner[2], n);
      emit(out, corner[0], n, corner[2], n, corner[3], n);
    }
  }
  return out;
}

Triangles sphere(double radius) {
  Triangles out;
  auto lower = hemisphere(radius, 0, false);
  auto upper = hemisphere(radius, 0, true);
  // Both halves contain the equator, so the upper one's first point is skipped; keeping it would
  // add a band of zero height.
  lower.insert(lower.end(), upper.begin() + 1, upper.end());
  revolve(out, lower);
  return out;
}

Triangles cylinder(double radius, double height, char axis) {
  Triangles out;
  revolve(out, {{radius, -height / 2, 1, 0}, {radius, height / 2, 1, 0}});
  disc(out, radius, height / 2, true);
  disc(out, radius, -height / 2, false);
  return alongAxis(std::move(out), axis);
}

Triangles cone(double radius, double height, char axis) {
  Triangles out;
  const double slant = std::hypot(radius, height);
  // The normal is perpendicular to the slope: radius 3 and height 4 give a slant of 5 and the
  // normal (0.8, 0.6). A cone of no size takes (1, 0) to avoid dividing by zero.
  const double nr = slant > 0 ? height / slant : 1, nz = slant > 0 ? radius / slant : 0;
  revolve(out, {{radius, -height / 2, nr, nz}, {0, height / 2, nr, nz}});
  disc(out, radius, -height / 2, false);
  return alongAxis(std::move(out), axis);
}

Triangles capsule(double radius, double height, char axis) {
  Triangles out;
  // The three parts meet with equal radius and normal (1, 0) at the seams, so the shading runs on
  // without an edge.
  revolve(out, hemisphere(radius, -height / 2, false));
  revolve(out, {{radius, -height / 2, 1, 0}, {radius, height / 2, 1, 0}});
  revolve(out, hemisphere(radius, height / 2, true));
  return alongAxis(std::move(out), axis);
}

} // namespace lanternfly::platform::UsdShapes
