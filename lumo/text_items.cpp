/*
 * Turns one line's network scores into labels, then into characters with page-pixel boxes.
 * decode_line_logits masks excluded columns in the caller's buffer, decodes by greedy or beam CTC
 * and records the line, its batch width and T. build_recognized_lines then derives, per line, the
 * polygon's box, the strip-to-page x scale and the strip columns per step, and hands them to
 * char_boxes_for_line. That function cuts the outline between each step's start and the next
 * one's. A line that yields no character becomes an absent entry.
 */
#include "lumo/text_items.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "support/text.h"

namespace lumo {
namespace {

constexpr char32_t kUnknownChar = U'?';

std::int32_t saturate_i32(std::int64_t v) {
  return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
}

// Rounded half away from zero, saturating; negative and NaN give 0.
std::uint32_t saturating_round_u32(float v) {
  // One test rejects negative values, zero and NaN together, because every comparison with NaN is
  // false.
  if (!(v > 0.0f)) return 0;
  const float r = std::round(v);
  // 2^32 is the first value a u32 cannot hold.
  if (r >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return std::uint32_t(r);
}

// left + trunc(f32(columns) × x_scale), saturating.
std::int32_t strip_to_page_x(std::int32_t left, std::uint32_t columns, float x_scale) {
  // The sum is formed in 64 bits, so a large left plus a large offset cannot overflow before
  // saturating; e.g. left 100, 40 columns, scale 0.5 gives 120.
  return saturate_i32(std::int64_t{left} + imageproc::saturating_trunc_i32(float(columns) * x_scale));
}

// y of the edge's line at x, from its unmoved endpoints.
std::int32_t edge_y_at(imageproc::Point start, imageproc::Point end, std::int32_t x) {
  // Differences are taken in 64 bits before the division. Callers pass only non-vertical edges, so
  // the divisor is never zero. For example, (0, 0)-(100, 20) has slope 0.2, so y at 25 is 5.
  const float slope = float(std::int64_t{end.y} - start.y) / float(std::int64_t{end.x} - start.x);
  const float intercept = float(start.y) - slope * float(start.x);
  return imageproc::saturating_round_i32(slope * float(x) + intercept);
}

}  // namespace

DecodedLine decode_line_logits(const LineLogits& logits, LineInput line, std::uint32_t group_width,
                               std::optional<std::span<const std::size_t>> excluded_labels,
                               CtcDecodeMode decode_mode, mdlx::CtcBeamSearch* beam) {
  // Rows advance by row_stride, not by classes. Labels at or beyond C are skipped, so an excluded
  // list may name columns this matrix lacks.
  if (excluded_labels) {
    const float minus_inf = -std::numeric_limits<float>::infinity();
    for (std::size_t t = 0; t < logits.steps; ++t) {
      float* row = logits.data + t * logits.row_stride;
      for (std::size_t v : *excluded_labels) {
        if (v < logits.classes) row[v] = minus_inf;
      }
    }
  }
  const mdlx::CtcMatrix scores{logits.data, logits.steps, logits.classes, logits.row_stride};
  mdlx::CtcDecoded decoded;
  // Only the beam-search mode reaches the beam decoder; every other mode decodes greedily.
  if (decode_mode.is_beam_search()) {
    // Caller-owned scratch is reused when given; otherwise the free function runs.
    if (beam) {
      decoded = beam->decode(scores, decode_mode.beam_width);
    } else {
      decoded = mdlx::ctc_beam_search_decode(scores, decode_mode.beam_width);
    }
  } else {
    decoded = mdlx::ctc_greedy_decode(scores);
  }
  // T is kept so that build_recognized_lines can derive the strip columns per step.
  return DecodedLine{std::move(line), std::move(decoded.steps), group_width, logits.steps};
}

std::vector<RecognizedChar> char_boxes_for_line(const DecodedLine& line, const imageproc::PixelRect& rect,
                                                float x_scale, std::uint32_t downsample,
                                                std::span<const char32_t> alphabet) {
  std::vector<RecognizedChar> chars;
  const std::vector<imageproc::Point>& polygon = line.line.polygon;
  const std::size_t n_points = polygon.size();
  for (std::size_t k = 0; k < line.steps.size(); ++k) {
    const CtcStep& s = line.steps[k];
    // Products of u32 values wrap as u32 values do.
    const std::uint32_t start_col = s.step * downsample;
    // A character ends where the next one starts; the last runs to the strip's resized width. With
    // steps 2 and 3 and downsample 10, this gives columns 20..30 and 30..resized_width.
    const std::uint32_t end_col =
        k + 1 < line.steps.size() ? downsample * line.steps[k + 1].step : line.line.resized_width;
    const std::int32_t x0 = strip_to_page_x(rect.left, start_col, x_scale);
    const std::int32_t x1 = strip_to_page_x(rect.left, end_col, x_scale);
    if (x0 >= rect.right) continue;  // read in the batch's padding

    // Label 0 wraps here, but the check on the next line rejects it before pos is used.
    const std::size_t pos = std::size_t(s.label) - 1;
    const char32_t ch = s.label >= 1 && pos < alphabet.size() ? alphabet[pos] : kUnknownChar;

    // The box of the outline's pieces between x0 and x1.
    std::int32_t min_x = std::numeric_limits<std::int32_t>::max();
    std::int32_t min_y = min_x;
    std::int32_t max_x = std::numeric_limits<std::int32_t>::min();
    std::int32_t max_y = max_x;
    // Each edge joins a point to the next, with the last wrapping to the first. Swapping the
    // endpoints orients every edge left to right, so clockwise and counter-clockwise outlines give
    // the same box.
    for (std::size_t i = 0; i < n_points; ++i) {
      imageproc::Point start = polygon[i];
      imageproc::Point end = polygon[(i + 1) % n_points];
      if (start.x > end.x) std::swap(start, end);
      if (end.x < x0 || start.x > x1) continue;
      imageproc::Point from = start;
      imageproc::Point to = end;
      const bool vertical = start.x == end.x;
      // The edge is clipped at the span's ends by its own line. For the top edge (0, 0)-(100, 20)
      // and span 25..50, it yields (25, 5)-(50, 10). A vertical edge inside the span is kept
      // whole.
      if (!vertical && start.x <= x0 && x0 <= end.x) from = {x0, edge_y_at(start, end, x0)};
      if (!vertical && start.x <= x1 && x1 <= end.x) to = {x1, edge_y_at(start, end, x1)};
      min_x = std::min({min_x, from.x, to.x});
      max_x = std::max({max_x, from.x, to.x});
      min_y = std::min({min_y, from.y, to.y});
      max_y = std::max({max_y, from.y, to.y});
    }
    if (min_x > max_x) {
      // No edge met the span, which a closed outline around [left, right]
      // rules out; keep the character on the line's full height anyway.
      min_x = x0;
      max_x = std::max(x0, x1);
      min_y = rect.top;
      max_y = rect.bottom;
    }
    chars.push_back(RecognizedChar{ch, imageproc::PixelRect{min_x, min_y, max_x, max_y}});
  }
  return chars;
}

std::vector<std::optional<RecognizedLine>> build_recognized_lines(std::span<const DecodedLine> lines,
                                                                  std::string_view alphabet) {
  // Decoding to scalar values lets a multi-byte character count as one label.
  const std::vector<char32_t> chars_of_alphabet = support::utf8_decode(alphabet);
  std::vector<std::optional<RecognizedLine>> out;
  out.reserve(lines.size());
  for (const DecodedLine& line : lines) {
    const std::vector<imageproc::Point>& polygon = line.line.polygon;
    imageproc::PixelRect box;
    if (!polygon.empty()) {
      box = imageproc::PixelRect{polygon[0].x, polygon[0].y, polygon[0].x, polygon[0].y};
      for (const imageproc::Point& p : polygon) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
      }
    }
    // For a polygon 200 pixels wide read at resized width 400, the scale is 0.5.
    const float x_scale = float(box.width()) / float(line.line.resized_width);
    // For example, 500 over 125 steps gives 4. When T is 0 the quotient is infinite and saturates,
    // but such a line has no steps to place.
    const std::uint32_t downsample = saturating_round_u32(float(line.group_width) / float(line.seq_len));
    std::vector<RecognizedChar> chars =
        char_boxes_for_line(line, box, x_scale, downsample, chars_of_alphabet);
    // An absent entry keeps the output aligned one-to-one with the input lines.
    if (chars.empty()) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(RecognizedLine{std::move(chars)});
    }
  }
  return out;
}

}  // namespace lumo
