#pragma once
// JSON form of every ZEPH record: read(node, record) decodes strictly by the
// record's rules and stops at the first fault; toJSON(record) builds the
// object (required keys always, absent optionals left out). Key order comes
// from the writer, which sorts.
//
// Stateless; any thread.

#include <chrono>

#include "document-format/Content.h"
#include "document-format/Layer.h"
#include "document-format/Manifest.h"
#include "document-format/coding/JSONReader.h"

namespace zeph::coding {

void read(const Node& node, Stroke& out);
void read(const Node& node, DrawingViewport& out);
void read(const Node& node, CaptionContent& out);
void read(const Node& node, LowerThirdContent& out);
void read(const Node& node, AnnotationContent& out);
void read(const Node& node, ChapterMarkerContent& out);
void read(const Node& node, TapTargetContent& out);
void read(const Node& node, DataSnapshotContent& out);
void read(const Node& node, WindowContent& out);
void read(const Node& node, DrawingContent& out);
void read(const Node& node, Model3DContent& out);
// Reads the content object as the payload record that `type` names.
void read(const Node& node, LayerType type, Content& out);

void read(const Node& node, Position& out);
void read(const Node& node, Placement& out);
void read(const Node& node, Cue& out);
void read(const Node& node, AuthoredBy& out);
void read(const Node& node, Layer& out);
void read(const Node& node, Date& out); // ISO-8601 text
// The manifest as a plain record: every layer must read (no skipping).
void read(const Node& node, Manifest& out);

json toJSON(const JSONValue& value);
json toJSON(const Stroke& value);
json toJSON(const DrawingViewport& value);
json toJSON(const CaptionContent& value);
json toJSON(const LowerThirdContent& value);
json toJSON(const AnnotationContent& value);
json toJSON(const ChapterMarkerContent& value);
json toJSON(const TapTargetContent& value);
json toJSON(const DataSnapshotContent& value);
json toJSON(const WindowContent& value);
json toJSON(const DrawingContent& value);
json toJSON(const Model3DContent& value);
json toJSON(const Content& value); // the payload of the content's own alternative

json toJSON(const Position& value);
json toJSON(const Placement& value);
json toJSON(const Cue& value);
json toJSON(const AuthoredBy& value);
json toJSON(const Layer& value);
json toJSON(Date value);
json toJSON(const Manifest& value);

template <class E>
requires requires {
  EnumInfo<E>::rawValues;
}
json toJSON(E value) {
  return json(std::string(rawValue(value)));
}

} // namespace zeph::coding
