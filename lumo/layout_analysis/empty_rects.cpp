#include "lumo/layout_analysis/empty_rects.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace lumo {
namespace {

// Up to this many obstacles, the middle one is picked by a selection.
constexpr std::size_t kSelectBySortUpTo = 128;

std::uint64_t clamped_extent(std::int64_t hi, std::int64_t lo) {
  return hi > lo ? static_cast<std::uint64_t>(hi - lo) : 0;
}

// Positive overlap on both axes; both rectangles have left <= right and
// top <= bottom here, so their intervals are their coordinates.
bool reaches_into(const imageproc::PixelRect& o, const imageproc::PixelRect& s) {
  return (std::min(o.bottom, s.bottom) > std::max(o.top, s.top)) &
         (std::min(o.right, s.right) > std::max(o.left, s.left));
}

imageproc::PixelRect normalized(const imageproc::PixelRect& r) {
  return imageproc::PixelRect{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                              std::max(r.top, r.bottom)};
}

}  // namespace

float empty_rect_score(const imageproc::PixelRect& rect) {
  const std::int64_t w = rect.width();
  const std::int64_t h = rect.height();
  if (w <= 0 || h <= 0) return 0.0f;
  const float v = std::fabs(std::log2(static_cast<float>(h) / static_cast<float>(w)));
  const float weight = v < 3.0f ? 0.5f : (v < 5.0f ? 1.5f : v);
  const float area = static_cast<float>(static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h));
  return std::sqrt(weight * area);
}

float overlap_ratio(const imageproc::PixelRect& a, const imageproc::PixelRect& b) {
  const std::uint64_t inter = clamped_extent(std::min(a.right, b.right), std::max(a.left, b.left)) *
                              clamped_extent(std::min(a.bottom, b.bottom), std::max(a.top, b.top));
  const std::uint64_t enclosing = clamped_extent(std::max(a.right, b.right), std::min(a.left, b.left)) *
                                  clamped_extent(std::max(a.bottom, b.bottom), std::min(a.top, b.top));
  if (inter == 0) return 0.0f;
  return static_cast<float>(inter) / static_cast<float>(enclosing);
}

EmptyRectSearch EmptyRectSearch::create(const imageproc::PixelRect& boundary,
                                        std::span<const imageproc::PixelRect> obstacles,
                                        std::uint32_t min_width, std::uint32_t min_height) {
  EmptyRectSearch search(min_width, min_height);
  if (boundary.width() <= 0 || boundary.height() <= 0) return search;

  // Inverted obstacles are turned the right way round: split around an
  // inverted pivot, a band would still hold the pivot and the search would
  // never end. Obstacles wholly outside the boundary (apart from it, not
  // touching) are left out: split around one, a band would reach past the
  // boundary.
  search.obstacles_.reserve(obstacles.size());
  for (const imageproc::PixelRect& o : obstacles) {
    const imageproc::PixelRect n = normalized(o);
    if (n.right < boundary.left || n.left > boundary.right || n.bottom < boundary.top ||
        n.top > boundary.bottom)
      continue;
    search.obstacles_.push_back(n);
  }
  auto centre = [](const imageproc::PixelRect& r) {
    return std::pair<std::int64_t, std::int64_t>{(std::int64_t{r.left} + r.right) / 2,
                                                 (std::int64_t{r.top} + r.bottom) / 2};
  };
  std::stable_sort(
      search.obstacles_.begin(), search.obstacles_.end(),
      [&](const imageproc::PixelRect& a, const imageproc::PixelRect& b) { return centre(a) < centre(b); });

  search.build_grid(boundary);
  search.seen_.assign(search.obstacles_.size(), 0);
  search.found_.resize(search.obstacles_.size());
  search.found_bits_.assign(search.obstacles_.size() / 64 + 1, 0);
  search.heap_.reserve(1024);
  search.slots_.reserve(1024);
  search.push(EmptyRectCandidate{boundary, empty_rect_score(boundary)});
  return search;
}

// Cells twice the median obstacle size, so that a typical obstacle is
// listed in few cells, and at most about four per obstacle; coarser when
// large obstacles would be listed in too many cells, down to a single cell.
void EmptyRectSearch::build_grid(const imageproc::PixelRect& boundary) {
  const std::size_t n = obstacles_.size();
  grid_x0_ = boundary.left;
  grid_y0_ = boundary.top;
  grid_w_ = boundary.width();
  grid_h_ = boundary.height();
  std::int64_t nx = 1, ny = 1;
  if (n > 0) {
    std::vector<std::int64_t> sizes(n);
    for (std::size_t i = 0; i < n; ++i) sizes[i] = obstacles_[i].width();
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(n / 2), sizes.end());
    const std::int64_t cell_w = std::max<std::int64_t>(1, 2 * sizes[n / 2]);
    for (std::size_t i = 0; i < n; ++i) sizes[i] = obstacles_[i].height();
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(n / 2), sizes.end());
    const std::int64_t cell_h = std::max<std::int64_t>(1, 2 * sizes[n / 2]);
    nx = std::clamp<std::int64_t>(grid_w_ / cell_w, 1, 4096);
    ny = std::clamp<std::int64_t>(grid_h_ / cell_h, 1, 4096);
    while (static_cast<std::size_t>(nx * ny) > 4 * n + 64) {
      nx = std::max<std::int64_t>(1, nx / 2);
      ny = std::max<std::int64_t>(1, ny / 2);
    }
  }
  nx = std::min(nx, grid_w_);
  ny = std::min(ny, grid_h_);
  const std::size_t budget = 8 * n + 4096;
  for (;;) {
    grid_nx_ = nx;
    grid_ny_ = ny;
    std::size_t total = 0;
    for (const imageproc::PixelRect& o : obstacles_) {
      total += static_cast<std::size_t>((cell_x(o.right) - cell_x(o.left) + 1) *
                                        (cell_y(o.bottom) - cell_y(o.top) + 1));
      if (total > budget) break;
    }
    if (total <= budget || (nx == 1 && ny == 1)) break;
    nx = std::max<std::int64_t>(1, nx / 2);
    ny = std::max<std::int64_t>(1, ny / 2);
  }

  const auto cells = static_cast<std::size_t>(grid_nx_ * grid_ny_);
  cell_offsets_.assign(cells + 1, 0);
  for (const imageproc::PixelRect& o : obstacles_) {
    for (std::int64_t cy = cell_y(o.top); cy <= cell_y(o.bottom); ++cy)
      for (std::int64_t cx = cell_x(o.left); cx <= cell_x(o.right); ++cx)
        ++cell_offsets_[static_cast<std::size_t>(cy * grid_nx_ + cx) + 1];
  }
  for (std::size_t c = 0; c < cells; ++c) cell_offsets_[c + 1] += cell_offsets_[c];
  cell_entries_.resize(cell_offsets_[cells]);
  std::vector<std::uint32_t> fill(cell_offsets_.begin(), cell_offsets_.end() - 1);
  for (std::uint32_t i = 0; i < obstacles_.size(); ++i) {
    const imageproc::PixelRect& o = obstacles_[i];
    for (std::int64_t cy = cell_y(o.top); cy <= cell_y(o.bottom); ++cy)
      for (std::int64_t cx = cell_x(o.left); cx <= cell_x(o.right); ++cx)
        cell_entries_[fill[static_cast<std::size_t>(cy * grid_nx_ + cx)]++] = i;
  }
}

// found_[0, found_count_) = the obstacles that reach into rect, in no
// particular order. Locals keep the compiler from reloading members that
// the stores might alias.
void EmptyRectSearch::collect_obstacles(const imageproc::PixelRect& rect) {
  if (++lookup_ == 0) {  // the stamps wrapped: start afresh
    std::fill(seen_.begin(), seen_.end(), 0);
    lookup_ = 1;
  }
  const std::uint32_t stamp = lookup_;
  std::uint32_t* const seen = seen_.data();
  std::uint32_t* const found = found_.data();
  const imageproc::PixelRect* const obstacles = obstacles_.data();
  const std::uint32_t* const entries = cell_entries_.data();
  const std::uint32_t* const offsets = cell_offsets_.data();
  const imageproc::PixelRect r = rect;
  std::size_t count = 0;

  const std::int64_t cx0 = cell_x(r.left), cx1 = cell_x(r.right);
  const std::int64_t cy0 = cell_y(r.top), cy1 = cell_y(r.bottom);
  for (std::int64_t cy = cy0; cy <= cy1; ++cy) {
    const auto row = static_cast<std::size_t>(cy * grid_nx_);
    const std::uint32_t* it = entries + offsets[row + static_cast<std::size_t>(cx0)];
    const std::uint32_t* const end = entries + offsets[row + static_cast<std::size_t>(cx1) + 1];
    for (; it != end; ++it) {
      // Branch-free: which obstacles pass is hard to predict. found has
      // room for every obstacle, so the speculative store stays inside.
      const std::uint32_t i = *it;
      const bool fresh = seen[i] != stamp;
      seen[i] = stamp;
      found[count] = i;
      count += static_cast<std::size_t>(fresh & reaches_into(obstacles[i], r));
    }
  }
  found_count_ = count;
}

// The middle one of found_ in obstacle order, which is index order. Long
// lists go through a bitmap of indices, which costs a pass over the list
// and a short scan instead of a selection.
std::uint32_t EmptyRectSearch::middle_found_obstacle() {
  const std::size_t count = found_count_;
  std::size_t rank = count / 2;
  if (count <= kSelectBySortUpTo) {
    const auto first = found_.begin();
    const auto middle = first + static_cast<std::ptrdiff_t>(rank);
    std::nth_element(first, middle, first + static_cast<std::ptrdiff_t>(count));
    return *middle;
  }
  std::uint64_t* const bits = found_bits_.data();
  for (std::size_t k = 0; k < count; ++k) bits[found_[k] >> 6] |= std::uint64_t{1} << (found_[k] & 63);
  std::uint32_t result = 0;
  for (std::size_t w = 0;; ++w) {
    std::uint64_t word = bits[w];
    const auto set = static_cast<std::size_t>(std::popcount(word));
    if (rank < set) {
      for (; rank > 0; --rank) word &= word - 1;
      result = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word)));
      break;
    }
    rank -= set;
  }
  std::fill(found_bits_.begin(), found_bits_.end(), 0);
  return result;
}

std::optional<imageproc::PixelRect> EmptyRectSearch::max_empty_rects() {
  while (!heap_.empty()) {
    const EmptyRectCandidate c = pop();
    std::uint32_t pivot;
    if (!root_taken_) {
      // The boundary holds every obstacle, whether it reaches in or not.
      root_taken_ = true;
      if (obstacles_.empty()) return c.rect;
      pivot = static_cast<std::uint32_t>(obstacles_.size() / 2);
    } else {
      collect_obstacles(c.rect);
      if (found_count_ == 0) return c.rect;
      pivot = middle_found_obstacle();
    }
    split(c.rect, obstacles_[pivot]);
  }
  return std::nullopt;
}

// Moves the new entry up while its score is strictly greater than its
// parent's, so equal scores keep the earlier entry above.
void EmptyRectSearch::push(const EmptyRectCandidate& c) {
  std::uint32_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
    slots_[slot] = c.rect;
  } else {
    slot = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back(c.rect);
  }
  const HeapEntry entry{c.score, slot};
  std::size_t pos = heap_.size();
  heap_.push_back(entry);
  while (pos > 0) {
    const std::size_t parent = (pos - 1) / 2;
    if (!(entry.score > heap_[parent].score)) break;
    heap_[pos] = heap_[parent];
    pos = parent;
  }
  heap_[pos] = entry;
}

// Takes the root, then moves the last entry from the root down to the
// bottom level, toward the larger child (the right one on equal scores),
// and finally up again while it beats its parent. This fixes the order of
// equal scores.
EmptyRectCandidate EmptyRectSearch::pop() {
  HeapEntry top = heap_.back();
  heap_.pop_back();
  if (!heap_.empty()) {
    std::swap(top, heap_[0]);  // top is now the old root, heap_[0] the old last
    const std::size_t end = heap_.size();
    const HeapEntry sinking = heap_[0];
    std::size_t pos = 0;
    std::size_t child = 1;
    while (end >= 2 && child <= end - 2) {
      if (heap_[child].score <= heap_[child + 1].score) ++child;
      heap_[pos] = heap_[child];
      pos = child;
      child = 2 * pos + 1;
    }
    if (child == end - 1) {
      heap_[pos] = heap_[child];
      pos = child;
    }
    while (pos > 0) {
      const std::size_t parent = (pos - 1) / 2;
      if (!(sinking.score > heap_[parent].score)) break;
      heap_[pos] = heap_[parent];
      pos = parent;
    }
    heap_[pos] = sinking;
  }
  free_slots_.push_back(top.slot);
  return EmptyRectCandidate{slots_[top.slot], top.score};
}

void EmptyRectSearch::split(const imageproc::PixelRect& r, const imageproc::PixelRect& p) {
  const imageproc::PixelRect bands[4] = {
      {r.left, r.top, r.right, p.top},        // above
      {r.left, r.top, p.left, r.bottom},      // left
      {r.left, p.bottom, r.right, r.bottom},  // below
      {p.right, r.top, r.right, r.bottom},    // right
  };
  for (const imageproc::PixelRect& b : bands) {
    const std::int64_t w = b.width();
    const std::int64_t h = b.height();
    if (w <= 0 || h <= 0) continue;
    if (static_cast<std::uint64_t>(w) < min_width_ || static_cast<std::uint64_t>(h) < min_height_) continue;
    push(EmptyRectCandidate{b, empty_rect_score(b)});
  }
}

bool SeparatorFilter::offer(const imageproc::PixelRect& r) {
  if (full()) return false;
  for (const imageproc::PixelRect& k : accepted) {
    if (overlap_ratio(r, k) >= max_overlap) return false;
  }
  accepted.push_back(r);
  return true;
}

std::vector<imageproc::PixelRect> find_column_separators(const imageproc::PixelRect& boundary,
                                                         std::span<const imageproc::PixelRect> obstacles,
                                                         std::uint32_t min_width, std::uint32_t min_height) {
  EmptyRectSearch search = EmptyRectSearch::create(boundary, obstacles, min_width, min_height);
  SeparatorFilter filter;
  filter.accepted.reserve(filter.max_separators);
  while (!filter.full()) {
    const std::optional<imageproc::PixelRect> r = search.max_empty_rects();
    if (!r) break;
    filter.offer(*r);
  }
  return std::move(filter.accepted);
}

}  // namespace lumo
