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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lumo/geometry.h"

namespace lumo {

// sqrt(weight * area), weight 0.5 below 8:1, 1.5 up to 32:1, then
// |log2(h / w)|, so long thin rectangles win. 0 for an empty rectangle.
float empty_rect_score(const imageproc::PixelRect& rect);

// Intersection area over the area of the smallest rectangle holding both;
// 0 when they only touch or are apart.
float overlap_ratio(const imageproc::PixelRect& a, const imageproc::PixelRect& b);

// One queued candidate: its rectangle and its score. Its obstacles are
// not stored: they are exactly the search's obstacles that reach into its
// rectangle (all of them for the boundary), because every band lies inside
// its parent. They are looked up when the candidate is taken out.
struct EmptyRectCandidate {
  imageproc::PixelRect rect;
  float score = 0;
};

class EmptyRectSearch {
 public:
  // Copies the obstacles, orders them by integer centre (x, then y, stable)
  // and queues the boundary unless it is empty. Sub-rectangles narrower
  // than min_width or lower than min_height are never queued. Inverted
  // obstacles count with their sides swapped; obstacles wholly outside the
  // boundary, not even touching it, are ignored.
  static EmptyRectSearch create(const imageproc::PixelRect& boundary,
                                std::span<const imageproc::PixelRect> obstacles, std::uint32_t min_width,
                                std::uint32_t min_height);

  // The next empty rectangle in search order; nothing once the queue is
  // empty, and on every later call.
  std::optional<imageproc::PixelRect> max_empty_rects();

 private:
  EmptyRectSearch(std::uint32_t min_width, std::uint32_t min_height)
      : min_width_(min_width), min_height_(min_height) {}

  std::int64_t cell_x(std::int64_t x) const {
    return std::clamp<std::int64_t>((x - grid_x0_) * grid_nx_ / grid_w_, 0, grid_nx_ - 1);
  }
  std::int64_t cell_y(std::int64_t y) const {
    return std::clamp<std::int64_t>((y - grid_y0_) * grid_ny_ / grid_h_, 0, grid_ny_ - 1);
  }
  void build_grid(const imageproc::PixelRect& boundary);
  void collect_obstacles(const imageproc::PixelRect& rect);
  std::uint32_t middle_found_obstacle();
  void push(const EmptyRectCandidate& c);
  EmptyRectCandidate pop();
  void split(const imageproc::PixelRect& rect, const imageproc::PixelRect& pivot);

  std::vector<imageproc::PixelRect> obstacles_;  // normalised, in centre order
  // The queue: a max-heap of scores over candidate slots, kept small so
  // that moving entries is cheap.
  struct HeapEntry {
    float score;
    std::uint32_t slot;
  };
  std::vector<HeapEntry> heap_;
  std::vector<imageproc::PixelRect> slots_;
  std::vector<std::uint32_t> free_slots_;
  bool root_taken_ = false;

  // A uniform grid over the boundary; each cell lists the obstacles that
  // touch it, in obstacle order.
  std::int64_t grid_x0_ = 0, grid_y0_ = 0, grid_w_ = 1, grid_h_ = 1;
  std::int64_t grid_nx_ = 1, grid_ny_ = 1;
  std::vector<std::uint32_t> cell_offsets_;
  std::vector<std::uint32_t> cell_entries_;
  std::vector<std::uint32_t> seen_;  // per obstacle: the last lookup that met it
  std::uint32_t lookup_ = 0;
  std::vector<std::uint32_t> found_;  // the last lookup's obstacles, first found_count_
  std::size_t found_count_ = 0;
  std::vector<std::uint64_t> found_bits_;  // all zero between lookups

  std::uint32_t min_width_;
  std::uint32_t min_height_;
};

// Accepts rectangles in the order offered, refusing one whose overlap
// ratio with any accepted rectangle reaches max_overlap, up to
// max_separators of them.
struct SeparatorFilter {
  std::vector<imageproc::PixelRect> accepted;
  float max_overlap = 0.5f;
  std::size_t max_separators = 80;

  bool full() const { return accepted.size() >= max_separators; }
  // True when r was appended to `accepted`.
  bool offer(const imageproc::PixelRect& r);
};

// Up to 80 rectangles from an EmptyRectSearch that pass a SeparatorFilter,
// in the order of acceptance.
std::vector<imageproc::PixelRect> find_column_separators(const imageproc::PixelRect& boundary,
                                                         std::span<const imageproc::PixelRect> obstacles,
                                                         std::uint32_t min_width, std::uint32_t min_height);

}  // namespace lumo
