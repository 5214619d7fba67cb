/*
 * Works out where a window frame goes and how large its content may be, from the free screen
 * areas, the frame margins and the menu bar height. Content sizes come from WindowSizeRule; the
 * helpers add bar and margins to turn them into frames. A first window takes its column from the
 * area, is fitted to a share of it and centred. A saved one picks its area by overlap, then its
 * column, and goes through ontoScreen().
 */
#include "Lanternfly/App/Model/WindowPlacement.h"

#include <algorithm>
#include <cmath>

namespace lanternfly::app::WindowPlacement {

namespace Rule = WindowSizeRule;

namespace {

double frameWidth(Rule::Size content, Margins frame) { return content.width + frame.left + frame.right; }

double frameHeight(Rule::Size content, Margins frame, double barHeight) {
  return content.height + barHeight + frame.top + frame.bottom;
}

Rect frameRect(const Placement& placement, Margins frame, double barHeight) {
  return {placement.x, placement.y, frameWidth(placement.content, frame),
          frameHeight(placement.content, frame, barHeight)};
}

double overlap(Rect a, Rect b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// `origin` moved as little as possible so that `length` from it lies within
// [start, start + room]; at `start` when it cannot.
double keptWithin(double origin, double length, double start, double room) {
  return std::max(start, std::min(origin, start + room - length));
}

// The area holding most of `window`; the first (the primary) when none does.
const Rect& areaHolding(Rect window, const std::vector<Rect>& areas) {
  // front() needs an element, so callers deal with an empty list first. The returned reference
  // points into the caller's vector.
  const Rect* area = &areas.front();
  double best = 0;
  for (const Rect& candidate : areas) {
    if (const double shared = overlap(window, candidate); shared > best) {
      best = shared;
      area = &candidate;
    }
  }
  return *area;
}

// The share of `area` a first window may take with `column`.
Rect firstShare(Rect area, Rule::Column column) {
  const double heightShare = column == Rule::Column::folded ? 1.0 : firstHeightShare;
  return {area.x, area.y, std::floor(area.width * firstWidthShare), std::floor(area.height * heightShare)};
}

} // namespace

Rule::Size fittedContent(Rule::Size content, Rect area, Margins frame, double barHeight, Rule::Column column) {
  double width = std::min(content.width, area.width - frame.left - frame.right);
  // The tallest content that fits, as a width (the rule's height grows with it).
  const double roomForContent = area.height - barHeight - frame.top - frame.bottom;
  // With 972 of room and the whole column's 366, (972 - 366) * 16 / 9 = 1077.3 gives a width of
  // 1077, whose height 605.8 + 366 rounds to 972.
  width = std::min(width, std::floor((roomForContent - Rule::allowanceFor(column)) * Rule::aspectDivisor));
  // Clamped after fitting, so an area that is too small still gives the minimum width, where the
  // loop below stops.
  width = Rule::clampedWidth(std::floor(width));
  // The rule rounds the height: step back to a width whose height fits.
  while (width > Rule::minimumWidth && Rule::heightFor(width, column) > roomForContent) {
    // Matters when the room has a fraction: 971.9 gives 1077, whose height rounds up to 972, so
    // 1076 with a height of 971 is taken.
    width -= 1;
  }
  return {width, Rule::heightFor(width, column)};
}

// A 1366x768 area with no bar or frame has a share of 1024x691: (691 - 366) * 16 / 9 gives 577,
// under 640, so the column is folded.
Rule::Column columnFor(Rect area, Margins frame, double barHeight) {
  const Rule::Size whole =
      fittedContent({Rule::maximumWidth, 0}, firstShare(area, Rule::Column::full), frame, barHeight);
  return whole.width >= usefulPreviewWidth ? Rule::Column::full : Rule::Column::folded;
}

Placement first(Rect area, Margins frame, double barHeight) {
  const Rule::Column column = columnFor(area, frame, barHeight);
  const Rule::Size content =
      fittedContent({Rule::maximumWidth, 0}, firstShare(area, column), frame, barHeight, column);
  // A minimum window taller than the area would make the vertical offset negative; 0 keeps its top
  // at the area's top.
  return {area.x + std::floor((area.width - frameWidth(content, frame)) / 2),
          area.y + std::max(0.0, std::floor((area.height - frameHeight(content, frame, barHeight)) / 2)), content,
          column};
}

Placement restored(double x, double y, double width, const std::vector<Rect>& areas, Margins frame,
                   double barHeight) {
  const double w = Rule::clampedWidth(width);
  // The column depends on the screen, which is not chosen yet, so the whole column's height serves
  // to measure the overlap.
  Placement saved{x, y, {w, Rule::heightFor(w)}};
  if (areas.empty()) {
    return saved;
  }
  saved.column = columnFor(areaHolding(frameRect(saved, frame, barHeight), areas), frame, barHeight);
  // Set before ontoScreen(), which compares this height with the area to decide whether to shrink.
  saved.content.height = Rule::heightFor(w, saved.column);
  return ontoScreen(saved, areas, frame, barHeight);
}

Placement ontoScreen(Placement saved, const std::vector<Rect>& areas, Margins frame, double barHeight) {
  if (areas.empty()) {
    return saved;
  }
  const Rect window = frameRect(saved, frame, barHeight);
  const Rect& area = areaHolding(window, areas);
  Placement placed = saved;
  if (window.width > area.width || window.height > area.height) {
    placed.content = fittedContent(saved.content, area, frame, barHeight, saved.column);
  }
  // Measured with the size after shrinking; the larger saved size could move the window further
  // than it must.
  placed.x = keptWithin(saved.x, frameWidth(placed.content, frame), area.x, area.width);
  placed.y = keptWithin(saved.y, frameHeight(placed.content, frame, barHeight), area.y, area.height);
  return placed;
}

} // namespace lanternfly::app::WindowPlacement
