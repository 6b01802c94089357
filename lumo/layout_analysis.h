// Line finding and reading order: from a page's word boxes, in detection
// order, to text lines in reading order.
//
// find_lines learns separator sizes from the page (three median word gaps
// wide, three word heights high), finds column and block separators as
// maximal empty rectangles, chains words into lines left to right without
// crossing a vertical separator, sorts the lines top to bottom and gathers
// them into blocks that no horizontal separator divides. Every input word
// ends up in exactly one line.
//
// All functions are pure: they read their arguments, return new values and
// keep no state, so they may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lumo/geometry.h"

namespace lumo {

struct LineSegment {
  imageproc::PointF start;
  imageproc::PointF end;

  friend bool operator==(const LineSegment&, const LineSegment&) = default;
};

// Segment intersection with endpoints included; parallel segments never
// intersect. The argument order matters on the boundary cases.
bool segments_intersect(const LineSegment& a, const LineSegment& b);

// Per pair of neighbouring words, the gap between their bounding rects,
// at least 0, rounded half away from zero.
std::vector<std::int32_t> word_gaps(const DetectedLine& line);

// From the left of the first word's bounding rect to the right of the
// last's, each at its rect's middle height. The line must not be empty.
LineSegment center_line(const DetectedLine& line);

// Chains words into lines, never linking across a separator: a word
// follows a line's last word when its left edge starts at most 5 pixels
// back over that word's right edge and the two edges share 5 pixels and
// half the taller edge's height. Lines come in the order they were started
// (by the truncated left of their first word's bounding rect).
std::vector<DetectedLine> group_words_into_lines(std::span<const imageproc::RotatedBox> words,
                                                 std::span<const LineSegment> separators);

// The smallest separator rectangle: min_width three times the median word
// gap of the given lines (30 without gaps), min_height three times the
// height of the middle word of `words` in the order given.
struct SeparatorLimits {
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
};
SeparatorLimits separator_limits(std::span<const imageproc::RotatedBox> words,
                                 std::span<const DetectedLine> lines);

// The page's lines in reading order: block after block, each block's lines
// top to bottom.
std::vector<DetectedLine> find_lines(std::span<const imageproc::RotatedBox> words);

}  // namespace lumo
