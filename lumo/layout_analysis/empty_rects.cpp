#include "lumo/layout_analysis/empty_rects.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace lumo {
namespace {

// Spare lists bigger than this many times their next use are released, so
// a few early large lists do not pin memory for the whole search.
constexpr std::size_t kSpareSlack = 4;
constexpr std::size_t kMaxSpareLists = 256;

std::uint64_t clamped_extent(std::int64_t hi, std::int64_t lo) {
  return hi > lo ? static_cast<std::uint64_t>(hi - lo) : 0;
}

// Positive overlap on both axes; both rectangles have left <= right and
// top <= bottom here, so their intervals are their coordinates.
bool reaches_into(const PixelRect& o, const PixelRect& s) {
  return std::min(o.bottom, s.bottom) > std::max(o.top, s.top) &&
         std::min(o.right, s.right) > std::max(o.left, s.left);
}

PixelRect normalized(const PixelRect& r) {
  return PixelRect{std::min(r.left, r.right), std::min(r.top, r.bottom),
                   std::max(r.left, r.right), std::max(r.top, r.bottom)};
}

}  // namespace

float empty_rect_score(const PixelRect& rect) {
  const std::int64_t w = rect.width();
  const std::int64_t h = rect.height();
  if (w <= 0 || h <= 0) return 0.0f;
  const float v = std::fabs(std::log2(static_cast<float>(h) / static_cast<float>(w)));
  const float weight = v < 3.0f ? 0.5f : (v < 5.0f ? 1.5f : v);
  const float area = static_cast<float>(static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h));
  return std::sqrt(weight * area);
}

float overlap_ratio(const PixelRect& a, const PixelRect& b) {
  const std::uint64_t inter =
      clamped_extent(std::min(a.right, b.right), std::max(a.left, b.left)) *
      clamped_extent(std::min(a.bottom, b.bottom), std::max(a.top, b.top));
  const std::uint64_t enclosing =
      clamped_extent(std::max(a.right, b.right), std::min(a.left, b.left)) *
      clamped_extent(std::max(a.bottom, b.bottom), std::min(a.top, b.top));
  if (inter == 0) return 0.0f;
  return static_cast<float>(inter) / static_cast<float>(enclosing);
}

EmptyRectSearch EmptyRectSearch::create(const PixelRect& boundary,
                                        std::span<const PixelRect> obstacles,
                                        std::uint32_t min_width, std::uint32_t min_height) {
  EmptyRectSearch search(min_width, min_height);
  if (boundary.width() <= 0 || boundary.height() <= 0) return search;

  // Inverted obstacles are turned the right way round: split around an
  // inverted pivot, a band would still hold the pivot and the search would
  // never end. Obstacles wholly outside the boundary (apart from it, not
  // touching) are left out: split around one, a band would reach past the
  // boundary.
  EmptyRectCandidate root{boundary, {}, empty_rect_score(boundary)};
  root.obstacles.reserve(obstacles.size());
  for (const PixelRect& o : obstacles) {
    const PixelRect n = normalized(o);
    if (n.right < boundary.left || n.left > boundary.right || n.bottom < boundary.top ||
        n.top > boundary.bottom)
      continue;
    root.obstacles.push_back(n);
  }

  auto centre = [](const PixelRect& r) {
    return std::pair<std::int64_t, std::int64_t>{(std::int64_t{r.left} + r.right) / 2,
                                                 (std::int64_t{r.top} + r.bottom) / 2};
  };
  std::stable_sort(root.obstacles.begin(), root.obstacles.end(),
                   [&](const PixelRect& a, const PixelRect& b) { return centre(a) < centre(b); });

  search.heap_.reserve(256);
  search.push(std::move(root));
  return search;
}

std::optional<PixelRect> EmptyRectSearch::max_empty_rects() {
  while (!heap_.empty()) {
    EmptyRectCandidate c = pop();
    if (c.obstacles.empty()) return c.rect;
    split(c);
    if (spare_lists_.size() < kMaxSpareLists) spare_lists_.push_back(std::move(c.obstacles));
  }
  return std::nullopt;
}

// Moves the new entry up while its score is strictly greater than its
// parent's, so equal scores keep the earlier entry above.
void EmptyRectSearch::push(EmptyRectCandidate&& c) {
  std::size_t pos = heap_.size();
  heap_.push_back(std::move(c));
  EmptyRectCandidate moving = std::move(heap_[pos]);
  while (pos > 0) {
    const std::size_t parent = (pos - 1) / 2;
    if (!(moving.score > heap_[parent].score)) break;
    heap_[pos] = std::move(heap_[parent]);
    pos = parent;
  }
  heap_[pos] = std::move(moving);
}

// Takes the root, then moves the last entry from the root down to the
// bottom level, toward the larger child (the right one on equal scores),
// and finally up again while it beats its parent. This fixes the order of
// equal scores.
EmptyRectCandidate EmptyRectSearch::pop() {
  EmptyRectCandidate top = std::move(heap_.back());
  heap_.pop_back();
  if (heap_.empty()) return top;
  std::swap(top, heap_[0]);

  const std::size_t end = heap_.size();
  EmptyRectCandidate moving = std::move(heap_[0]);
  std::size_t pos = 0;
  std::size_t child = 1;
  while (end >= 2 && child <= end - 2) {
    if (heap_[child].score <= heap_[child + 1].score) ++child;
    heap_[pos] = std::move(heap_[child]);
    pos = child;
    child = 2 * pos + 1;
  }
  if (child == end - 1) {
    heap_[pos] = std::move(heap_[child]);
    pos = child;
  }
  while (pos > 0) {
    const std::size_t parent = (pos - 1) / 2;
    if (!(moving.score > heap_[parent].score)) break;
    heap_[pos] = std::move(heap_[parent]);
    pos = parent;
  }
  heap_[pos] = std::move(moving);
  return top;
}

void EmptyRectSearch::split(EmptyRectCandidate& c) {
  const std::vector<PixelRect>& parent = c.obstacles;
  const PixelRect p = parent[parent.size() / 2];
  const PixelRect& r = c.rect;

  const PixelRect bands[4] = {
      {r.left, r.top, r.right, p.top},     // above
      {r.left, r.top, p.left, r.bottom},   // left
      {r.left, p.bottom, r.right, r.bottom},  // below
      {p.right, r.top, r.right, r.bottom},    // right
  };

  std::vector<PixelRect>* lists[4] = {};
  EmptyRectCandidate subs[4];
  int queued = 0;
  int index[4];
  for (int k = 0; k < 4; ++k) {
    const PixelRect& b = bands[k];
    const std::int64_t w = b.width();
    const std::int64_t h = b.height();
    if (w <= 0 || h <= 0) continue;
    if (static_cast<std::uint64_t>(w) < min_width_ || static_cast<std::uint64_t>(h) < min_height_)
      continue;
    subs[queued].rect = b;
    subs[queued].score = empty_rect_score(b);
    if (!spare_lists_.empty()) {
      subs[queued].obstacles = std::move(spare_lists_.back());
      spare_lists_.pop_back();
      subs[queued].obstacles.clear();
      if (subs[queued].obstacles.capacity() > kSpareSlack * parent.size() + 64)
        subs[queued].obstacles.shrink_to_fit();
    }
    index[queued] = k;
    ++queued;
  }
  for (int q = 0; q < queued; ++q) lists[q] = &subs[q].obstacles;

  // One pass over the parent's list, keeping its order in every band.
  for (const PixelRect& o : parent) {
    for (int q = 0; q < queued; ++q) {
      if (reaches_into(o, bands[index[q]])) lists[q]->push_back(o);
    }
  }

  for (int q = 0; q < queued; ++q) {
    assert(subs[q].obstacles.size() < parent.size());
    push(std::move(subs[q]));
  }
}

bool SeparatorFilter::offer(const PixelRect& r) {
  if (full()) return false;
  for (const PixelRect& k : accepted) {
    if (overlap_ratio(r, k) >= max_overlap) return false;
  }
  accepted.push_back(r);
  return true;
}

std::vector<PixelRect> find_column_separators(const PixelRect& boundary,
                                              std::span<const PixelRect> obstacles,
                                              std::uint32_t min_width, std::uint32_t min_height) {
  EmptyRectSearch search = EmptyRectSearch::create(boundary, obstacles, min_width, min_height);
  SeparatorFilter filter;
  filter.accepted.reserve(filter.max_separators);
  while (!filter.full()) {
    const std::optional<PixelRect> r = search.max_empty_rects();
    if (!r) break;
    filter.offer(*r);
  }
  return std::move(filter.accepted);
}

}  // namespace lumo
