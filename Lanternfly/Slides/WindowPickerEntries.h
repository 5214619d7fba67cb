#pragma once
// What the window and display picker lists: its entries with their labels
// (same-titled windows of one application numbered apart), its size texts,
// the row identities that key its selection and thumbnails, and whether a
// window row draws its thumbnail upside down.
//
// Pure functions and values; the picker uses them on the main thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/capture/ShareableContent.h"

namespace lanternfly {

class BundleFlipOverrides;

namespace WindowPickerView {

struct WindowEntry {
  platform::CaptureWindow window;
  std::string displayLabel;
  uint32_t id() const { return window.windowID; }
  friend bool operator==(const WindowEntry&, const WindowEntry&) = default;
};

struct DisplayEntry {
  platform::CaptureDisplay display;
  // Left out of a whole-display capture; the same list for every display of one load.
  std::vector<platform::CaptureApplication> excludingApplications;
  // Position in the loaded display list, from 0.
  int index = 0;
  uint32_t id() const { return display.displayID; }
};

// A picker row: a window or a display, by number.
struct RowID {
  enum class Kind { Window, Display };
  Kind kind = Kind::Window;
  uint32_t number = 0;
  static RowID window(uint32_t id) { return {Kind::Window, id}; }
  static RowID display(uint32_t id) { return {Kind::Display, id}; }
  friend bool operator==(const RowID&, const RowID&) = default;
};

struct RowIDHash {
  size_t operator()(const RowID& r) const noexcept {
    return std::hash<uint64_t>{}((uint64_t{r.kind == RowID::Kind::Display} << 32) | r.number);
  }
};

// "<application name or Unknown>|<trimmed title>".
std::string windowLabelKey(const platform::CaptureWindow& window);

// One entry per window, in order: the trimmed title (or "Untitled"), with
// " (n)" appended when more windows share the window's key.
std::vector<WindowEntry> makeWindowEntries(const std::vector<platform::CaptureWindow>& windows);

} // namespace WindowPickerView

// "1920 × 1080": whole points, spaced multiplication sign.
std::string displaySizeText(const platform::CaptureDisplay& display);

namespace WindowRow {

// "1280×800": the frame's size, fractions dropped, no spaces.
std::string sizeText(const platform::CaptureWindow& window);

// The presenter's stored choice for the window's application, else upright:
// X11 hands captures over top row first, so no application needs turning.
bool shouldFlipThumbnail(const platform::CaptureWindow& window, const BundleFlipOverrides& overrides);

// The bundle identifier the flip choice is stored under ("" without owner).
std::string flipBundleID(const platform::CaptureWindow& window);

} // namespace WindowRow

} // namespace lanternfly
