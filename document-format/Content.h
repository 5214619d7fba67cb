#pragma once
// The payload records of ZEPH layers and the tagged union zeph::Content that
// holds exactly one of them. The layer's type decides which record its
// content is read as (Layer.h). Optional fields are left out of the JSON
// when absent, never written as null.
//
// Plain values; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "document-format/JSONValue.h"
#include "document-format/Vocabulary.h"

namespace zeph {

// One ink stroke.
struct Stroke {
  std::string color;                       // "#RRGGBBAA" as the ink palette writes it
  double widthPX = 0;                      // in pixels of the drawing's viewport
  std::vector<std::vector<double>> points; // [x, y] in viewport pixels; extra numbers are kept
  bool operator==(const Stroke&) const = default;
};

// The authoring canvas that stroke coordinates refer to.
struct DrawingViewport {
  double widthPX = 0;
  double heightPX = 0;
  bool operator==(const DrawingViewport&) const = default;
};

enum class DrawingFormat { vector, raster };
template <> struct EnumInfo<DrawingFormat> {
  static constexpr std::string_view typeName = "Format";
  static constexpr std::array<std::string_view, 2> rawValues = {"vector", "raster"};
};

enum class WindowSource { pdf, image, liveCapture };
template <> struct EnumInfo<WindowSource> {
  static constexpr std::string_view typeName = "Source";
  static constexpr std::array<std::string_view, 3> rawValues = {"pdf", "image", "live_capture"};
};

struct CaptionContent {
  std::string text;
  std::optional<std::string> language;
  bool operator==(const CaptionContent&) const = default;
};

struct LowerThirdContent {
  std::string primary;
  std::optional<std::string> secondary;
  std::optional<std::string> assetURL;
  bool operator==(const LowerThirdContent&) const = default;
};

struct AnnotationContent {
  std::string text;
  std::optional<std::string> iconAssetURL;
  bool operator==(const AnnotationContent&) const = default;
};

struct ChapterMarkerContent {
  std::string title;
  bool operator==(const ChapterMarkerContent&) const = default;
};

struct TapTargetContent {
  std::string label;
  JSONValue action; // required key; JSON null is a value here and is written back
  bool operator==(const TapTargetContent&) const = default;
};

struct DataSnapshotContent {
  std::string label;
  std::string value;
  bool operator==(const DataSnapshotContent&) const = default;
};

// A slide shown in a window layer.
struct WindowContent {
  using Source = WindowSource;
  Source source = Source::pdf;
  std::optional<std::string> assetURL;
  std::optional<int64_t> pageCount;
  std::optional<int64_t> currentPage; // stored unchanged; its base is the writer's choice
  std::optional<std::string> captureTargetID;
  bool operator==(const WindowContent&) const = default;
};

struct DrawingContent {
  using Format = DrawingFormat;
  Format format = Format::vector;
  std::vector<Stroke> strokes; // oldest first
  DrawingViewport viewport;
  bool operator==(const DrawingContent&) const = default;
};

// A 3D model and its pose. Every field is always written; reading fills the
// pose fields with these defaults when absent or null.
struct Model3DContent {
  std::string assetURL;
  double rotationYRadians = 0.0;
  double rotationXRadians = 0.0;
  double scale = 1.0;
  bool idleRotate = false;
  bool operator==(const Model3DContent&) const = default;
};

// Exactly one payload; the alternatives are in LayerType order.
using Content =
    std::variant<CaptionContent, LowerThirdContent, AnnotationContent, ChapterMarkerContent, TapTargetContent,
                 DataSnapshotContent, WindowContent, DrawingContent, Model3DContent>;

// The layer type whose payload `content` holds.
inline LayerType layerTypeOf(const Content& content) {
  return static_cast<LayerType>(content.index());
}

} // namespace zeph
