// Maximal empty rectangles: the whitespace of a page as large axis-aligned
// rectangles that hold no word, best first.
//
// EmptyRectSearch is a lazy branch-and-bound search over a max-heap of
// candidates: the best candidate without obstacles is the next rectangle,
// one with obstacles is split around its middle obstacle into the bands
// above, left of, below and right of it. The same rectangle may come out
// more than once along different split paths. find_column_separators draws
// from a search and keeps at most 80 rectangles that do not overlap much.
//
// A search owns copies of its obstacles; the caller's lists are never
// changed. One search belongs to one thread at a time; there is no shared
// state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lumo/geometry.h"

namespace lumo {

// sqrt(weight * area), weight 0.5 below 8:1, 1.5 up to 32:1, then
// |log2(h / w)|, so long thin rectangles win. 0 for an empty rectangle.
float empty_rect_score(const PixelRect& rect);

// Intersection area over the area of the smallest rectangle holding both;
// 0 when they only touch or are apart.
float overlap_ratio(const PixelRect& a, const PixelRect& b);

// One queued candidate: its rectangle, the obstacles reaching into it (in
// the search's obstacle order), and its score.
struct EmptyRectCandidate {
  PixelRect rect;
  std::vector<PixelRect> obstacles;
  float score = 0;
};

class EmptyRectSearch {
 public:
  // Copies the obstacles, orders them by integer centre (x, then y, stable)
  // and queues the boundary unless it is empty. Sub-rectangles narrower
  // than min_width or lower than min_height are never queued. Inverted
  // obstacles count with their sides swapped; obstacles wholly outside the
  // boundary, not even touching it, are ignored.
  static EmptyRectSearch create(const PixelRect& boundary, std::span<const PixelRect> obstacles,
                                std::uint32_t min_width, std::uint32_t min_height);

  // The next empty rectangle in search order; nothing once the queue is
  // empty, and on every later call.
  std::optional<PixelRect> max_empty_rects();

 private:
  EmptyRectSearch(std::uint32_t min_width, std::uint32_t min_height)
      : min_width_(min_width), min_height_(min_height) {}

  void push(EmptyRectCandidate&& c);
  EmptyRectCandidate pop();
  void split(EmptyRectCandidate& c);

  std::vector<EmptyRectCandidate> heap_;
  // Obstacle lists of split candidates, kept for reuse by later ones.
  std::vector<std::vector<PixelRect>> spare_lists_;
  std::uint32_t min_width_;
  std::uint32_t min_height_;
};

// Accepts rectangles in the order offered, refusing one whose overlap
// ratio with any accepted rectangle reaches max_overlap, up to
// max_separators of them.
struct SeparatorFilter {
  std::vector<PixelRect> accepted;
  float max_overlap = 0.5f;
  std::size_t max_separators = 80;

  bool full() const { return accepted.size() >= max_separators; }
  // True when r was appended to `accepted`.
  bool offer(const PixelRect& r);
};

// Up to 80 rectangles from an EmptyRectSearch that pass a SeparatorFilter,
// in the order of acceptance.
std::vector<PixelRect> find_column_separators(const PixelRect& boundary,
                                              std::span<const PixelRect> obstacles,
                                              std::uint32_t min_width, std::uint32_t min_height);

}  // namespace lumo
