#pragma once
// The enumerations whose raw text is written into ZEPH documents. Each is
// written as one JSON string holding its raw value; reading compares the text
// exactly (case-sensitive, no trimming) and rejects anything else.
//
// Every enumeration E here (and the two nested payload enumerations in
// Content.h) works with rawValue(E), fromRawValue<E>(text) and allCases<E>().
// Pure values; any thread.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace zeph {

// Raw texts of an enumeration, indexed by the case's declaration order.
template <class E> struct EnumInfo;

template <class E> constexpr std::string_view rawValue(E e) {
  return EnumInfo<E>::rawValues[static_cast<size_t>(e)];
}

template <class E> constexpr std::optional<E> fromRawValue(std::string_view text) {
  const auto& values = EnumInfo<E>::rawValues;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] == text) {
      return static_cast<E>(i);
    }
  }
  return std::nullopt;
}

template <class E> constexpr auto allCases() {
  constexpr size_t n = EnumInfo<E>::rawValues.size();
  std::array<E, n> cases{};
  for (size_t i = 0; i < n; ++i) {
    cases[i] = static_cast<E>(i);
  }
  return cases;
}

// One of nine points of the canvas, row by row from the top.
enum class Anchor {
  topLeft,
  topCenter,
  topRight,
  centerLeft,
  center,
  centerRight,
  bottomLeft,
  bottomCenter,
  bottomRight
};
// How far from the viewer a placed layer sits.
enum class Depth { near, mid, far };
// The device a layer is meant for; a layer without one counts as primary.
enum class DeviceAffinity { primary, companion, both };
// Who decides whether a layer shows; a layer without one counts as creator.
enum class VisibilityControl { creator, viewer, both };
// Whether a layer's author is a person or an automated agent.
enum class AuthorKind { human, agent };
// The kind of a layer; selects the payload record of its content (same order
// as the alternatives of zeph::Content).
enum class LayerType {
  caption,
  lowerThird,
  annotation,
  chapterMarker,
  tapTarget,
  dataSnapshot,
  window,
  drawing,
  model3d
};

template <> struct EnumInfo<Anchor> {
  static constexpr std::string_view typeName = "Anchor";
  static constexpr std::array<std::string_view, 9> rawValues = {
      "top-left",     "top-center",  "top-right",     "center-left", "center",
      "center-right", "bottom-left", "bottom-center", "bottom-right"};
};
template <> struct EnumInfo<Depth> {
  static constexpr std::string_view typeName = "Depth";
  static constexpr std::array<std::string_view, 3> rawValues = {"near", "mid", "far"};
};
template <> struct EnumInfo<DeviceAffinity> {
  static constexpr std::string_view typeName = "DeviceAffinity";
  static constexpr std::array<std::string_view, 3> rawValues = {"primary", "companion", "both"};
};
template <> struct EnumInfo<VisibilityControl> {
  static constexpr std::string_view typeName = "VisibilityControl";
  static constexpr std::array<std::string_view, 3> rawValues = {"creator", "viewer", "both"};
};
template <> struct EnumInfo<AuthorKind> {
  static constexpr std::string_view typeName = "AuthorKind";
  static constexpr std::array<std::string_view, 2> rawValues = {"human", "agent"};
};
template <> struct EnumInfo<LayerType> {
  static constexpr std::string_view typeName = "LayerType";
  static constexpr std::array<std::string_view, 9> rawValues = {
      "caption",       "lower_third", "annotation", "chapter_marker", "tap_target",
      "data_snapshot", "window",      "drawing",    "model3d"};
};

} // namespace zeph
