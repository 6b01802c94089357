/*
 * Groups word boxes into text lines and puts the lines in reading order. Each grouping pass runs
 * group_flat, which sorts words by left edge and chains each line greedily to the right. It finds
 * candidates through a BandIndex over left-edge y ranges and rejects links that cross a separator
 * segment. find_lines first groups without separators to measure word gaps and derive size limits,
 * then asks find_column_separators for rects among the word boxes. It groups again with the rects'
 * vertical center lines as barriers, then orders lines top to bottom in blocks that horizontal
 * center lines can split.
 */
#include "lumo/layout_analysis.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "lumo/layout_analysis/empty_rects.h"

namespace lumo {
namespace {

// How far a word's left edge may reach back over the previous word's right
// edge, and how much the two edges must share vertically: some pixels, and
// half the taller edge, so that a tall box (a table's rule, a word run
// down into the next row) cannot carry a line over into another row.
constexpr float kMaxHorizontalOverlap = 5.0f;
constexpr float kMinVerticalOverlap = 5.0f;
constexpr float kMinVerticalShare = 0.5f;
// Multiplies both the median word gap and the middle word's height to give the minimum separator
// sizes.
constexpr std::uint64_t kSizeFactor = 3;
// Minimum separator width used when no line has two words, so no gap can be measured.
constexpr std::uint32_t kMinWidthWithoutGaps = 30;

std::uint32_t saturating_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

std::int32_t gap_between(const imageproc::FloatRect& prev, const imageproc::FloatRect& next) {
  // Overlapping or touching rects give 0; otherwise the distance is rounded, so right 10.2 and
  // left 14.9 give 5.
  float d = next.left - prev.right;
  if (d < 0) d = 0;
  return imageproc::saturating_round_i32(d);
}

// The straight line from the left-edge midpoint of a line's first word to the right-edge midpoint
// of its last word. Its x span and midpoint are what reading order compares between lines.
struct CenterLine {
  LineSegment segment;
  float x_lo;
  float x_hi;
  imageproc::PointF mid;
};

// F is the bounding rect of a line's first word, G that of its last.
CenterLine center_line_of(const imageproc::FloatRect& f, const imageproc::FloatRect& g) {
  const float cy_f = (f.top + f.bottom) * 0.5f;
  const float cy_g = (g.top + g.bottom) * 0.5f;
  CenterLine c;
  c.segment = LineSegment{imageproc::PointF{f.left, cy_f}, imageproc::PointF{g.right, cy_g}};
  c.x_lo = std::min(f.left, g.right);
  c.x_hi = std::max(f.left, g.right);
  c.mid = imageproc::PointF{(f.left + g.right) * 0.5f, (cy_f + cy_g) * 0.5f};
  return c;
}

// Lines as runs of word indices into the caller's list, in one buffer, so
// grouping allocates nothing per line.
struct FlatLines {
  std::vector<std::uint32_t> words;
  std::vector<std::uint32_t> starts;  // one per line, plus the end

  // starts ends with one closing sentinel, so a filled buffer with k lines holds k + 1 starts; an
  // untouched buffer holds none and counts zero lines.
  std::size_t count() const { return starts.empty() ? 0 : starts.size() - 1; }
  std::uint32_t first(std::size_t line) const { return words[starts[line]]; }
  std::uint32_t last(std::size_t line) const { return words[starts[line + 1] - 1]; }
};

// What the extension step reads of a word, computed once.
struct WordInfo {
  float cx, cy;
  // The truncated center x, the rank by which competing candidates are compared.
  std::int32_t cx_key;
  float left_mean, left_lo, left_hi;
  float right_mean, right_lo, right_hi;
};

WordInfo word_info(const imageproc::RotatedBox& box) {
  const Edge l = box.left_edge();
  const Edge r = box.right_edge();
  WordInfo w;
  w.cx = box.center_x;
  w.cy = box.center_y;
  w.cx_key = imageproc::saturating_trunc_i32(box.center_x);
  w.left_mean = (l[0].x + l[1].x) * 0.5f;
  w.left_lo = std::min(l[0].y, l[1].y);
  w.left_hi = std::max(l[0].y, l[1].y);
  w.right_mean = (r[0].x + r[1].x) * 0.5f;
  w.right_lo = std::min(r[0].y, r[1].y);
  w.right_hi = std::max(r[0].y, r[1].y);
  return w;
}

// Words indexed by the y range of their left edge, in horizontal bands.
// A word that shares at least some length of y range with a query range
// lies in a band that the query range covers, so scanning those bands
// finds every candidate that the full scan would find. Bands list words in
// remaining-list order. Non-finite or pathological ranges fall back to a
// single band, which is the full scan.
class BandIndex {
 public:
  explicit BandIndex(const std::vector<WordInfo>& info) {
    const std::size_t n = info.size();
    bool finite = true;
    double y0 = std::numeric_limits<double>::infinity();
    double y1 = -std::numeric_limits<double>::infinity();
    std::vector<float> heights;
    heights.reserve(n);
    for (const WordInfo& w : info) {
      // Right edges are checked as well because they become the query ranges; any non-finite value
      // keeps a single band.
      finite = finite && std::isfinite(w.left_lo) && std::isfinite(w.left_hi) && std::isfinite(w.right_lo) &&
               std::isfinite(w.right_hi);
      y0 = std::min(y0, static_cast<double>(w.left_lo));
      y1 = std::max(y1, static_cast<double>(w.left_hi));
      heights.push_back(w.left_hi - w.left_lo);
    }
    bands_ = 1;
    if (finite && n > 1 && y1 > y0) {
      std::nth_element(heights.begin(), heights.begin() + n / 2, heights.end());
      const double span = y1 - y0;
      // Band height is the median left-edge height but never below span / 2n, so there are at most
      // 2n + 1 bands. For example, four words whose left edges span y 0..100 with median height 20
      // give band = max(20, 12.5) = 20, which yields 6 bands and a scale of 0.06.
      const double band = std::max(static_cast<double>(heights[n / 2]), span / static_cast<double>(2 * n));
      bands_ = std::min<std::size_t>(static_cast<std::size_t>(span / band) + 1, 2 * n + 1);
      y0_ = y0;
      scale_ = static_cast<double>(bands_) / span;
    }

    offsets_.assign(bands_ + 1, 0);
    std::size_t total = 0;
    // First pass: offsets_[b + 1] counts the words touching band b, and a word spanning several
    // bands is counted in each of them.
    for (const WordInfo& w : info) {
      const std::size_t lo = band_of(w.left_lo), hi = band_of(w.left_hi);
      total += hi - lo + 1;
      for (std::size_t b = lo; b <= hi; ++b) ++offsets_[b + 1];
    }
    if (bands_ > 1 && total > 8 * n + 1024) {
      // Words spread over too many bands: scan everything instead.
      bands_ = 1;
      offsets_.assign(2, 0);
      offsets_[1] = static_cast<std::uint32_t>(n);
    }
    // Prefix sums turn the counts into each band's start in entries_. Filling by increasing pos
    // then leaves every band in remaining-list order.
    for (std::size_t b = 0; b < bands_; ++b) offsets_[b + 1] += offsets_[b];
    entries_.resize(offsets_[bands_]);
    std::vector<std::uint32_t> fill(offsets_.begin(), offsets_.end() - 1);
    for (std::uint32_t pos = 0; pos < n; ++pos) {
      const std::size_t lo = band_of(info[pos].left_lo), hi = band_of(info[pos].left_hi);
      for (std::size_t b = lo; b <= hi; ++b) entries_[fill[b]++] = pos;
    }
  }

  std::size_t band_of(float y) const {
    if (bands_ == 1) return 0;
    const double b = std::floor((static_cast<double>(y) - y0_) * scale_);
    // NaN and values below y0 land in the first band, and values at or past the top land in the
    // last, so a query never indexes out of range. In the example above, y 50 falls in band 3 and
    // y 100 in band 5.
    if (!(b > 0)) return 0;
    if (b >= static_cast<double>(bands_ - 1)) return bands_ - 1;
    return static_cast<std::size_t>(b);
  }

  // Entries of bands lo..hi; a word may appear more than once.
  std::span<const std::uint32_t> range(std::size_t lo, std::size_t hi) const {
    // Bands are stored consecutively, so lo..hi is one contiguous slice.
    return {entries_.data() + offsets_[lo], entries_.data() + offsets_[hi + 1]};
  }

 private:
  std::size_t bands_ = 1;
  double y0_ = 0;
  double scale_ = 0;
  std::vector<std::uint32_t> offsets_;
  std::vector<std::uint32_t> entries_;
};

void group_flat(std::span<const imageproc::RotatedBox> words, std::span<const imageproc::FloatRect> rects,
                std::span<const LineSegment> separators, FlatLines& out) {
  out.words.clear();
  out.starts.clear();
  const std::size_t n = words.size();
  if (n == 0) return;

  // The remaining-word list: stable by truncated left of the bounding rect.
  std::vector<std::int32_t> left_key(n);
  for (std::size_t i = 0; i < n; ++i) left_key[i] = imageproc::saturating_trunc_i32(rects[i].left);
  std::vector<std::uint32_t> order(n);
  for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
  // The sort is stable, so words with the same truncated left keep their input order. Positions in
  // this order index info, removed and the band index.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return left_key[a] < left_key[b]; });

  std::vector<WordInfo> info(n);
  for (std::size_t pos = 0; pos < n; ++pos) info[pos] = word_info(words[order[pos]]);
  const BandIndex index(info);
  std::vector<std::uint8_t> removed(n, 0);

  out.words.reserve(n);
  out.starts.reserve(n + 1);
  std::size_t next_start = 0;
  std::size_t left = n;
  while (left > 0) {
    while (removed[next_start]) ++next_start;
    std::uint32_t last = static_cast<std::uint32_t>(next_start);
    removed[last] = 1;
    --left;
    out.starts.push_back(static_cast<std::uint32_t>(out.words.size()));
    out.words.push_back(order[last]);

    for (;;) {
      const WordInfo& l = info[last];
      // The candidates are the words whose left edge shares a band with the current word's
      // right-edge y range.
      const std::span<const std::uint32_t> cands =
          index.range(index.band_of(l.right_lo), index.band_of(l.right_hi));
      std::uint32_t best = 0;
      std::int32_t best_key = 0;
      bool found = false;
      // A word spanning several bands appears once per band, and a repeat of the current best is
      // skipped by pos >= best. The winner depends on rank and position, not on scan order.
      for (const std::uint32_t pos : cands) {
        if (removed[pos]) continue;
        const WordInfo& c = info[pos];
        // Requiring a strictly greater center x keeps each line's centers increasing; writing the
        // tests negated also rejects NaN.
        if (!(c.cx > l.cx)) continue;
        if (!(c.left_mean - l.right_mean >= -kMaxHorizontalOverlap)) continue;
        const float overlap = std::min(c.left_hi, l.right_hi) - std::max(c.left_lo, l.right_lo);
        if (!(std::max(0.0f, overlap) >= kMinVerticalOverlap)) continue;
        const float taller = std::max(c.left_hi - c.left_lo, l.right_hi - l.right_lo);
        // For example, a right edge at y 10..30 against a left edge at 18..40 overlaps by 12,
        // which passes both the 5-pixel floor and half the taller edge, 11.
        if (!(overlap >= kMinVerticalShare * taller)) continue;
        // Smallest truncated centre wins, then the earlier remaining word;
        // only a word that would win needs the separator test.
        if (found && (c.cx_key > best_key || (c.cx_key == best_key && pos >= best))) continue;
        // The link joins the two centers. A separator that crosses it rules this candidate out,
        // but a lower-ranked candidate may still win.
        const LineSegment link{imageproc::PointF{l.cx, l.cy}, imageproc::PointF{c.cx, c.cy}};
        bool blocked = false;
        for (const LineSegment& s : separators) {
          if (segments_intersect(s, link)) {
            blocked = true;
            break;
          }
        }
        if (blocked) continue;
        found = true;
        best = pos;
        best_key = c.cx_key;
      }
      if (!found) break;
      removed[best] = 1;
      --left;
      out.words.push_back(order[best]);
      last = best;
    }
  }
  out.starts.push_back(static_cast<std::uint32_t>(out.words.size()));
}

std::vector<DetectedLine> materialize(std::span<const imageproc::RotatedBox> words, const FlatLines& lines,
                                      std::span<const std::uint32_t> line_order) {
  // Lines come out in line_order's order, with each word copied from the caller's list.
  std::vector<DetectedLine> result(line_order.size());
  for (std::size_t k = 0; k < line_order.size(); ++k) {
    const std::uint32_t line = line_order[k];
    std::vector<imageproc::RotatedBox>& out = result[k].words;
    out.reserve(lines.starts[line + 1] - lines.starts[line]);
    for (std::uint32_t j = lines.starts[line]; j < lines.starts[line + 1]; ++j)
      out.push_back(words[lines.words[j]]);
  }
  return result;
}

std::vector<imageproc::FloatRect> bounding_rects(std::span<const imageproc::RotatedBox> words) {
  std::vector<imageproc::FloatRect> rects(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) rects[i] = words[i].bounding_rect();
  return rects;
}

// gaps is reordered.
SeparatorLimits limits_from(std::span<const imageproc::RotatedBox> words, std::vector<std::int32_t>& gaps) {
  SeparatorLimits limits;
  if (gaps.empty()) {
    limits.min_width = kMinWidthWithoutGaps;
  } else {
    // Takes the upper median: gaps {4, 7, 12} give 7 and a min_width of 21. Negative values count
    // as 0, and the product saturates at the u32 maximum.
    const auto median = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
    std::nth_element(gaps.begin(), median, gaps.end());
    limits.min_width =
        saturating_u32(kSizeFactor * static_cast<std::uint64_t>(std::max<std::int32_t>(0, *median)));
  }
  if (!words.empty()) {
    // Uses the height of the word in the middle of the caller's list, not a median of heights;
    // with no words, min_height keeps its default.
    const std::int32_t h = imageproc::saturating_round_i32(words[words.size() / 2].height);
    limits.min_height =
        saturating_u32(kSizeFactor * static_cast<std::uint64_t>(std::max<std::int32_t>(0, h)));
  }
  return limits;
}

}  // namespace

bool segments_intersect(const LineSegment& a_seg, const LineSegment& b_seg) {
  const float ax = a_seg.end.x - a_seg.start.x, ay = a_seg.end.y - a_seg.start.y;
  const float bx = b_seg.end.x - b_seg.start.x, by = b_seg.end.y - b_seg.start.y;
  const float wx = a_seg.start.x - b_seg.start.x, wy = a_seg.start.y - b_seg.start.y;
  // d is the cross product of the two directions; parallel or collinear segments give 0 and never
  // count as crossing.
  const float d = ax * by - ay * bx;
  if (d == 0) return false;
  const float na = bx * wy - by * wx;
  const float nb = ax * wy - ay * wx;
  // Zero counts as positive.
  const bool d_pos = d >= 0;
  // na / d and nb / d are the positions of the crossing along a and along b. Both are checked to
  // lie in 0..1 by sign agreement and magnitude, without dividing.
  return (na >= 0) == d_pos && (nb >= 0) == d_pos && std::fabs(na) <= std::fabs(d) &&
         std::fabs(nb) <= std::fabs(d);
}

std::vector<std::int32_t> word_gaps(const DetectedLine& line) {
  std::vector<std::int32_t> gaps;
  if (line.words.size() < 2) return gaps;
  gaps.reserve(line.words.size() - 1);
  imageproc::FloatRect prev = line.words[0].bounding_rect();
  for (std::size_t i = 1; i < line.words.size(); ++i) {
    const imageproc::FloatRect next = line.words[i].bounding_rect();
    gaps.push_back(gap_between(prev, next));
    prev = next;
  }
  return gaps;
}

LineSegment center_line(const DetectedLine& line) {
  // Requires a non-empty line, which grouping always yields.
  assert(!line.words.empty());
  return center_line_of(line.words.front().bounding_rect(), line.words.back().bounding_rect()).segment;
}

std::vector<DetectedLine> group_words_into_lines(std::span<const imageproc::RotatedBox> words,
                                                 std::span<const LineSegment> separators) {
  const std::vector<imageproc::FloatRect> rects = bounding_rects(words);
  FlatLines lines;
  group_flat(words, rects, separators, lines);
  // Lines stay in the order group_flat started them, that is, by the left edge of their first
  // word.
  std::vector<std::uint32_t> all(lines.count());
  for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  return materialize(words, lines, all);
}

SeparatorLimits separator_limits(std::span<const imageproc::RotatedBox> words,
                                 std::span<const DetectedLine> lines) {
  std::vector<std::int32_t> gaps;
  for (const DetectedLine& line : lines) {
    const std::vector<std::int32_t> g = word_gaps(line);
    gaps.insert(gaps.end(), g.begin(), g.end());
  }
  // The same limits find_lines derives, but computed from the given lines' gaps.
  return limits_from(words, gaps);
}

std::vector<DetectedLine> find_lines(std::span<const imageproc::RotatedBox> words) {
  const std::size_t n = words.size();
  if (n == 0) return {};
  const std::vector<imageproc::FloatRect> rects = bounding_rects(words);

  imageproc::FloatRect page = rects[0];
  for (std::size_t i = 1; i < n; ++i) page = page.union_with(rects[i]);
  const imageproc::PixelRect page_rect = imageproc::PixelRect::from_float_rect(page);

  FlatLines lines;
  // The first pass without separators only measures word gaps; the second pass replaces its lines.
  group_flat(words, rects, {}, lines);
  std::vector<std::int32_t> gaps;
  gaps.reserve(n);
  for (std::size_t line = 0; line < lines.count(); ++line) {
    // Gaps come straight from the flat runs, giving the same values word_gaps would, without
    // copying lines.
    for (std::uint32_t j = lines.starts[line] + 1; j < lines.starts[line + 1]; ++j)
      gaps.push_back(gap_between(rects[lines.words[j - 1]], rects[lines.words[j]]));
  }
  const SeparatorLimits limits = limits_from(words, gaps);

  std::vector<imageproc::PixelRect> obstacles(n);
  // Each word's pixel rect is an obstacle inside page_rect, the pixel rect of all words together.
  for (std::size_t i = 0; i < n; ++i) obstacles[i] = imageproc::PixelRect::from_float_rect(rects[i]);
  const std::vector<imageproc::PixelRect> separators =
      find_column_separators(page_rect, obstacles, limits.min_width, limits.min_height);

  std::vector<LineSegment> vertical, horizontal;
  vertical.reserve(separators.size());
  horizontal.reserve(separators.size());
  for (const imageproc::PixelRect& s : separators) {
    // Summed in 64 bits so that left + right cannot overflow; the division truncates, so left 3
    // and right 8 give x 5.
    const auto x = static_cast<float>((std::int64_t{s.left} + s.right) / 2);
    const auto y = static_cast<float>((std::int64_t{s.top} + s.bottom) / 2);
    const auto l = static_cast<float>(s.left), t = static_cast<float>(s.top);
    const auto r = static_cast<float>(s.right), b = static_cast<float>(s.bottom);
    // Each separator rect yields a vertical barrier for grouping and a horizontal one for reading
    // order, both through its middle.
    vertical.push_back(LineSegment{imageproc::PointF{x, t}, imageproc::PointF{x, b}});
    horizontal.push_back(LineSegment{imageproc::PointF{l, y}, imageproc::PointF{r, y}});
  }

  // Second pass: no word is linked across a separator's vertical center line.
  group_flat(words, rects, vertical, lines);
  const std::size_t count = lines.count();
  std::vector<CenterLine> centers(count);
  std::vector<std::int32_t> y_key(count);
  std::vector<std::uint32_t> remaining(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    centers[i] = center_line_of(rects[lines.first(i)], rects[lines.last(i)]);
    y_key[i] = imageproc::saturating_trunc_i32(centers[i].mid.y);
    remaining[i] = i;
  }
  // The sort is stable, so lines with the same truncated mid y keep their grouping order.
  std::stable_sort(remaining.begin(), remaining.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return y_key[a] < y_key[b]; });

  // Blocks: one walk over the remaining lines per block, each joining line
  // becoming the new reference; lines passed over wait for a later block.
  std::vector<std::uint32_t> reading_order;
  reading_order.reserve(count);
  std::vector<std::uint32_t> next;
  next.reserve(count);
  while (!remaining.empty()) {
    std::uint32_t ref = remaining[0];
    reading_order.push_back(ref);
    next.clear();
    for (std::size_t i = 1; i < remaining.size(); ++i) {
      const std::uint32_t c = remaining[i];
      const CenterLine& p = centers[ref];
      const CenterLine& q = centers[c];
      // Joining needs a strictly positive shared x span with the current reference, so lines that
      // merely touch stay apart.
      bool joins = std::min(p.x_hi, q.x_hi) - std::max(p.x_lo, q.x_lo) > 0;
      if (joins) {
        const LineSegment link{p.mid, q.mid};
        for (const LineSegment& s : horizontal) {
          if (segments_intersect(link, s)) {
            joins = false;
            break;
          }
        }
      }
      if (joins) {
        reading_order.push_back(c);
        ref = c;
      } else {
        next.push_back(c);
      }
    }
    // Lines passed over keep their y order for the next block, and each block removes at least its
    // first line, so the loop ends. For example, two columns L1 (y 10), L2 (y 30) and R1 (y 12),
    // R2 (y 32) with no barrier sort as L1, R1, L2, R2. Block one takes L1 then L2, and block two
    // takes R1 then R2.
    remaining.swap(next);
  }
  return materialize(words, lines, reading_order);
}

}  // namespace lumo
