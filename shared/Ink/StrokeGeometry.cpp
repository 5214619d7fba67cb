/*
 * Builds a triangle strip by offsetting points to both sides of a stroke's centre line. tessellate
 * parses the colour, drops unreadable points and smooths the rest, then measures segments and
 * running lengths in a first pass. A second pass uses the lengths to sample the envelope and the
 * neighbouring directions to find the normal for a pair of vertices. Strokes that cannot form a
 * line yield a mesh with a colour but no vertices.
 */
#include "shared/Ink/StrokeGeometry.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "document-format/Content.h"

namespace lanternfly::StrokeGeometry {

namespace {

// The unit vector from `from` to `to` and the distance, or no direction when
// they coincide. sqrt rather than hypot: coordinates are pixels, far from
// overflow, and this runs for every point of every stroke.
struct Segment {
  std::optional<Point> direction;
  double length = 0;
};

Segment segment(const Point& from, const Point& to) {
  const double dx = to[0] - from[0];
  const double dy = to[1] - from[1];
  const double length = std::sqrt(dx * dx + dy * dy);
  // Written as a negation so that a NaN length also yields no direction.
  if (!(length > 0)) {
    return {std::nullopt, length};
  }
  return {Point{dx / length, dy / length}, length};
}

// Tangent at a point from the directions of the segments arriving and leaving.
Point tangent(const std::optional<Point>& incoming, const std::optional<Point>& outgoing) {
  if (incoming && outgoing) {
    // The sum of two unit vectors points along the bisector of the turn. When the line doubles
    // back they cancel, as (1, 0) and (-1, 0) do, and the incoming direction is used.
    return segment({0, 0}, {(*incoming)[0] + (*outgoing)[0], (*incoming)[1] + (*outgoing)[1]})
        .direction.value_or(*incoming);
  }
  if (incoming) return *incoming;
  if (outgoing) return *outgoing;
  return {1, 0};
}

} // namespace

StrokeMesh tessellate(const zeph::Stroke& stroke, const InkProfile& profile, int smoothingIterations,
                      bool isClosedLoop) {
  StrokeMesh mesh;
  mesh.color = parseHexColor(stroke.color);
  std::vector<Point> points;
  points.reserve(stroke.points.size());
  for (const auto& point : stroke.points) {
    if (point.size() >= 2) {
      points.push_back({point[0], point[1]});
    }
  }
  if (smoothingIterations > 0) {
    points = smoothPolyline(points, smoothingIterations);
  }
  const size_t n = points.size();
  if (n < 2) {
    return mesh;
  }
  // segments[i] joins point i to point i + 1; the last one closes the loop.
  std::vector<Segment> segments(n);
  // cumulative[i] is the length from the first point to point i; a loop's closing segment is not
  // counted.
  std::vector<double> cumulative(n, 0.0);
  for (size_t i = 0; i + 1 < n; ++i) {
    segments[i] = segment(points[i], points[i + 1]);
    cumulative[i + 1] = cumulative[i] + segments[i].length;
  }
  if (isClosedLoop) {
    segments[n - 1] = segment(points[n - 1], points[0]);
  }
  const double total = cumulative.back();
  // Also catches a NaN total, and keeps the later division by total well defined.
  if (!(total > 0)) {
    return mesh;
  }
  const double width = stroke.widthPX > 0 ? stroke.widthPX : 0;
  const double feather = profile.featherPX > 0 ? profile.featherPX : 0;
  const BodyEnvelope envelope = profile.bodyEnvelope(width, total);
  mesh.vertices.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const EnvelopeSample sample = isClosedLoop ? EnvelopeSample{width, 1} : envelope.evaluate(cumulative[i] / total);
    const double halfWidth = sample.widthPX * 0.5;
    const double outer = halfWidth + feather;
    // The ends of an open stroke have one neighbour, so their tangent follows that segment alone;
    // a loop wraps round to segments[n - 1].
    const auto& incoming = i > 0 ? segments[i - 1].direction : isClosedLoop ? segments[n - 1].direction : std::nullopt;
    const auto& outgoing = i + 1 < n || isClosedLoop ? segments[i].direction : std::nullopt;
    const Point t = tangent(incoming, outgoing);
    const Point normal{-t[1], t[0]};
    const Point& p = points[i];
    const auto vertex = [&](double side) {
      return Vertex{{static_cast<float>(p[0] + side * normal[0] * outer), static_cast<float>(p[1] + side * normal[1] * outer)},
                    static_cast<float>(side * outer), static_cast<float>(halfWidth), static_cast<float>(outer),
                    static_cast<float>(sample.alpha)};
    };
    mesh.vertices.push_back(vertex(+1));
    mesh.vertices.push_back(vertex(-1));
  }
  return mesh;
}

std::vector<Point> smoothPolyline(const std::vector<Point>& points, int iterations) {
  if (iterations < 1 || points.size() < 3) {
    return points;
  }
  std::vector<Point> current = points;
  std::vector<Point> next;
  for (int pass = 0; pass < iterations; ++pass) {
    const size_t n = current.size();
    next.clear();
    // Two end points plus two cuts for each of the n - 2 inner points; n is at least 3 here, so
    // this cannot wrap below zero.
    next.reserve(2 * n - 2);
    next.push_back(current.front());
    for (size_t i = 0; i + 1 < n; ++i) {
      const Point& a = current[i];
      const Point& b = current[i + 1];
      // The first segment gets no cut near its start and the last none near its end, so the end
      // points stay put: (0, 0), (4, 0), (4, 4) becomes (0, 0), (3, 0), (4, 1), (4, 4).
      if (i > 0) {
        next.push_back({0.75 * a[0] + 0.25 * b[0], 0.75 * a[1] + 0.25 * b[1]});
      }
      if (i + 2 < n) {
        next.push_back({0.25 * a[0] + 0.75 * b[0], 0.25 * a[1] + 0.75 * b[1]});
      }
    }
    next.push_back(current.back());
    current.swap(next);
  }
  return current;
}

std::array<float, 4> parseHexColor(std::string_view text) {
  constexpr std::array<float, 4> white{1, 1, 1, 1};
  if (!text.empty() && text.front() == '#') {
    text.remove_prefix(1);
  }
  if (text.size() != 6 && text.size() != 8) {
    return white;
  }
  uint32_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) {
      return white;
    }
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  if (text.size() == 6) {
    // Makes six digits opaque, FF8000 becoming 0xFF8000FF, so the same shifts serve both lengths.
    value = (value << 8) | 0xff;
  }
  auto byte = [&](int shift) { return static_cast<float>((value >> shift) & 0xff) / 255.0f; };
  return {byte(24), byte(16), byte(8), byte(0)};
}

} // namespace lanternfly::StrokeGeometry
