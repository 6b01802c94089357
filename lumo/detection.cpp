#include "lumo/detection.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "imageproc/min_area_rect.h"
#include "imageproc/simplify.h"
#include "mdlx/errors.h"
#include "mdlx/kernels/resize.h"
#include "mdlx/pool.h"

namespace lumo {
namespace {

support::ErrorChain runtime_error(mdlx::RunError e) { return support::ErrorChain(std::move(e)); }

mdlx::RunResult<mdlx::Tensor> new_planes(std::int64_t rows, std::int64_t cols) {
  return mdlx::Tensor::empty(mdlx::DataType::Float, {1, 1, rows, cols});
}

// Bilinear, half-pixel, of one contiguous plane; the scale is out / in as
// ONNX Resize derives it from output sizes.
mdlx::RunResult<mdlx::Tensor> resize_plane(const mdlx::Tensor& plane, std::int64_t rows, std::int64_t cols) {
  const std::int64_t in_rows = plane.dim(2), in_cols = plane.dim(3);
  mdlx::Tensor out = SUPPORT_TRY(new_planes(rows, cols));
  if (rows == 0 || cols == 0) return out;
  if (in_rows == 0 || in_cols == 0)
    return support::err(mdlx::RunError::invalid("cannot resize an empty map of shape " +
                                                mdlx::shape_text(plane.shape()) + " to " +
                                                mdlx::shape_text(out.shape())));
  mdlx::kernels::resize_linear(
      plane.data<float>(), 1, static_cast<std::size_t>(in_rows), static_cast<std::size_t>(in_cols),
      out.mutable_data<float>(), static_cast<std::size_t>(rows), static_cast<std::size_t>(cols),
      static_cast<float>(rows) / static_cast<float>(in_rows),
      static_cast<float>(cols) / static_cast<float>(in_cols), mdlx::kernels::CoordinateMode::HalfPixel);
  return out;
}

struct Tap {
  std::size_t i0, i1;
  float w1;  // weight of i1
};

// The runtime's bilinear half-pixel taps, computed the same way, so that
// the fused pass below gives exactly the resized map's values.
std::vector<Tap> half_pixel_taps(std::size_t in, std::size_t out) {
  const float scale = static_cast<float>(out) / static_cast<float>(in);
  std::vector<Tap> taps(out);
  for (std::size_t o = 0; o < out; ++o) {
    const double s =
        std::clamp((static_cast<double>(o) + 0.5) / scale - 0.5, 0.0, static_cast<double>(in - 1));
    const auto i0 = static_cast<std::size_t>(s);
    taps[o] = {i0, std::min(i0 + 1, in - 1), static_cast<float>(s - static_cast<double>(i0))};
  }
  return taps;
}

// The run [first, end) of output positions whose taps read an input
// position in [lo, hi]; taps only move forward, so it is one run.
std::pair<std::size_t, std::size_t> taps_reaching(const std::vector<Tap>& taps, std::size_t lo,
                                                  std::size_t hi) {
  const auto reaches = [&](const Tap& t) { return t.i1 >= lo && t.i0 <= hi; };
  std::size_t first = 0, end = taps.size();
  while (first < end && !reaches(taps[first])) ++first;
  while (end > first && !reaches(taps[end - 1])) --end;
  return {first, end};
}

// Where on the page the resized map can pass the threshold. A bilinear
// value never exceeds the largest of its four taps by more than the
// rounding of two interpolations, about 1e-6 of the map's largest
// magnitude; the slack below is four times that, so every map value that
// can feed a text pixel lies in the box of the values above
// threshold − slack.
struct PageRegion {
  std::size_t row0 = 0, row_end = 0, col0 = 0, col_end = 0;
  bool empty() const { return row0 >= row_end || col0 >= col_end; }
};

PageRegion text_region(const float* map, std::size_t in_rows, std::size_t in_cols, std::ptrdiff_t row_stride,
                       const std::vector<Tap>& rows, const std::vector<Tap>& cols, float threshold) {
  float largest = 0;
  for (std::size_t y = 0; y < in_rows; ++y) {
    const float* row = map + static_cast<std::ptrdiff_t>(y) * row_stride;
    for (std::size_t x = 0; x < in_cols; ++x) largest = std::max(largest, std::fabs(row[x]));
  }
  const float slack = 4e-6f * (largest + std::fabs(threshold) + 1.0f);
  const float lowest = threshold - slack;
  std::size_t r0 = in_rows, r1 = 0, c0 = in_cols, c1 = 0;
  for (std::size_t y = 0; y < in_rows; ++y) {
    const float* row = map + static_cast<std::ptrdiff_t>(y) * row_stride;
    for (std::size_t x = 0; x < in_cols; ++x) {
      // NaN compares false and feeds no text pixel.
      if (!(row[x] > lowest)) continue;
      r0 = std::min(r0, y);
      r1 = std::max(r1, y);
      c0 = std::min(c0, x);
      c1 = std::max(c1, x);
    }
  }
  PageRegion region;
  if (r0 > r1) return region;
  std::tie(region.row0, region.row_end) = taps_reaching(rows, r0, r1);
  std::tie(region.col0, region.col_end) = taps_reaching(cols, c0, c1);
  return region;
}

// Resizes the map (rows of `in_cols` values, `row_stride` apart) to
// out_rows x out_cols, thresholds it and traces it, the resize and the
// threshold row-parallel on the inference pool. Neither the page-sized f32
// map nor a page-sized mask is stored: only the box of the page that can
// hold text goes into the tracer's buffer.
const imageproc::Contours& resize_threshold_and_trace(const float* map, std::size_t in_rows,
                                                      std::size_t in_cols, std::ptrdiff_t row_stride,
                                                      std::size_t out_rows, std::size_t out_cols,
                                                      float threshold, imageproc::ContourTracer& tracer) {
  const std::vector<Tap> rows = half_pixel_taps(in_rows, out_rows);
  const std::vector<Tap> cols = half_pixel_taps(in_cols, out_cols);
  const PageRegion region = text_region(map, in_rows, in_cols, row_stride, rows, cols, threshold);
  if (region.empty()) {
    tracer.begin_mask(0, 0);
    return tracer.trace_mask(0, 0);
  }
  const std::size_t width = region.col_end - region.col0;
  tracer.begin_mask(width, region.row_end - region.row0);
  const std::size_t grain = std::max<std::size_t>(1, 16384 / width);
  mdlx::pool::parallel_for(region.row0, region.row_end, grain, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) {
      const Tap& r = rows[y];
      const float* r0 = map + static_cast<std::ptrdiff_t>(r.i0) * row_stride;
      const float* r1 = map + static_cast<std::ptrdiff_t>(r.i1) * row_stride;
      const float wr = r.w1;
      std::uint8_t* m = tracer.mask_row(y - region.row0);
      for (std::size_t x = region.col0; x < region.col_end; ++x) {
        const Tap& c = cols[x];
        const float top = r0[c.i0] + c.w1 * (r0[c.i1] - r0[c.i0]);
        const float bottom = r1[c.i0] + c.w1 * (r1[c.i1] - r1[c.i0]);
        m[x - region.col0] = top + wr * (bottom - top) > threshold ? 1 : 0;
      }
    }
  });
  return tracer.trace_mask(static_cast<std::int32_t>(region.col0), static_cast<std::int32_t>(region.row0));
}

}  // namespace

support::Expected<WordDetector> WordDetector::from_model(std::unique_ptr<ModelRunner> runner) {
  std::vector<mdlx::Dim> shape = SUPPORT_TRY(runner->input_shape());
  return WordDetector(std::move(shape), std::move(runner));
}

namespace {

// Tiles of a page larger than the network overlap by this many network
// pixels; each tile's map is used only up to the middle of the overlap,
// away from its own edges.
constexpr std::int64_t kTileOverlap = 96;
// A page is scaled up to at most this many network inputs' worth of
// pixels, and by at most this factor, which bounds the work and memory.
constexpr double kMaxScaledInputs = 8.0;
constexpr double kMaxScale = 2.0;
// The network reads text best at the size of the typeset body text it
// learnt from: word boxes (without their margin) 9 to 13 network pixels
// high on pages that fill its input. A page whose typical word box comes
// out below 9 or above 17 is detected again at the scale that brings it to
// the size given: smaller text to 11, larger text to 12.5, where headings
// and slides read best.
constexpr double kSmallestText = 9.0;
constexpr double kLargestText = 17.0;
constexpr double kSmallTextTarget = 11.0;
constexpr double kLargeTextTarget = 12.5;
// Fewer word boxes than this say too little about the page's text size.
constexpr std::size_t kFewestBoxesForScale = 8;
// Network passes over one page at most.
constexpr int kMostPasses = 3;
// How far the two directions' factors may differ for a page to be
// stretched to the network's shape.
constexpr double kMaxStretch = 1.1;

// One tile along one side: where it starts, and the part of the side whose
// map is taken from it. The parts of all tiles cover the side once.
struct TileSpan {
  std::int64_t origin, use_begin, use_end;
};

// Tiles of `size` along a side of `length`: the first at 0, the last
// ending at `length`, evenly spaced and overlapping by at least
// kTileOverlap (a quarter of the tile for a network smaller than four
// overlaps); each tile's part ends in the middle of its overlap with the
// next.
std::vector<TileSpan> tile_spans(std::int64_t length, std::int64_t size) {
  if (length <= size) return {{0, 0, length}};
  const std::int64_t overlap = std::min(kTileOverlap, size / 4);
  const std::int64_t step = std::max<std::int64_t>(1, size - overlap);
  const std::int64_t count = (length - overlap + step - 1) / step;
  std::vector<TileSpan> spans(static_cast<std::size_t>(std::max<std::int64_t>(count, 2)));
  const std::int64_t n = static_cast<std::int64_t>(spans.size());
  for (std::int64_t i = 0; i < n; ++i) spans[i].origin = (length - size) * i / (n - 1);
  spans.front().use_begin = 0;
  for (std::int64_t i = 1; i < n; ++i) {
    const std::int64_t middle = (spans[i].origin + spans[i - 1].origin + size) / 2;
    spans[i - 1].use_end = middle;
    spans[i].use_begin = middle;
  }
  spans.back().use_end = length;
  return spans;
}

// The probability map of the page as scaled to fit_rows x fit_cols: a page
// no larger than the network is padded at the bottom and the right with
// kDetectionPadValue and the padding cropped off again; a larger one is
// run in overlapping tiles.
support::Expected<mdlx::Tensor> probability_map(const ModelRunner& runner, const mdlx::Tensor& page,
                                                std::int64_t model_rows, std::int64_t model_cols,
                                                std::int64_t fit_rows, std::int64_t fit_cols, bool debug) {
  mdlx::Tensor x = page;
  if (page.dim(2) != fit_rows || page.dim(3) != fit_cols)
    x = SUPPORT_TRY(resize_plane(page, fit_rows, fit_cols));
  const std::vector<TileSpan> row_spans = tile_spans(fit_rows, model_rows);
  const std::vector<TileSpan> col_spans = tile_spans(fit_cols, model_cols);
  const bool tiled = row_spans.size() > 1 || col_spans.size() > 1;
  mdlx::Tensor map;
  if (tiled) map = SUPPORT_TRY(new_planes(fit_rows, fit_cols));
  const float* source = x.data<float>();
  for (const TileSpan& rs : row_spans) {
    for (const TileSpan& cs : col_spans) {
      const std::int64_t tile_rows = std::min(model_rows, fit_rows - rs.origin);
      const std::int64_t tile_cols = std::min(model_cols, fit_cols - cs.origin);
      mdlx::Tensor input = x;
      if (tiled || tile_rows < model_rows || tile_cols < model_cols) {
        input = SUPPORT_TRY(new_planes(model_rows, model_cols));
        float* in = input.mutable_data<float>();
        std::fill(in, in + model_rows * model_cols, kDetectionPadValue);
        for (std::int64_t r = 0; r < tile_rows; ++r) {
          const float* from = source + (rs.origin + r) * fit_cols + cs.origin;
          std::copy(from, from + tile_cols, in + r * model_cols);
        }
      }
      mdlx::TimingReport report;
      mdlx::RunOptions options;
      if (debug) options.timing = &report;
      mdlx::Tensor out = SUPPORT_TRY(runner.run(input, &options));
      if (debug) std::fputs(report.format().c_str(), stderr);
      if (out.rank() != 4 || out.dim(0) != 1 || out.dim(1) != 1 || out.dim(2) < tile_rows ||
          out.dim(3) < tile_cols)
        return support::err(support::ErrorChain::msg(
            "detection output of shape " + mdlx::shape_text(out.shape()) +
            " does not cover the input of shape " + mdlx::shape_text(input.shape())));
      if (!tiled) {
        // A view of the part that stems from the page.
        mdlx::Tensor crop = SUPPORT_TRY(out.slice(2, 0, tile_rows));
        return SUPPORT_TRY(crop.slice(3, 0, tile_cols));
      }
      if (!out.is_contiguous()) out = out.contiguous();
      const float* o = out.data<float>();
      const std::int64_t out_cols = out.dim(3);
      float* m = map.mutable_data<float>();
      for (std::int64_t r = rs.use_begin; r < rs.use_end; ++r) {
        const float* from = o + (r - rs.origin) * out_cols + (cs.use_begin - cs.origin);
        std::copy(from, from + (cs.use_end - cs.use_begin), m + r * fit_cols + cs.use_begin);
      }
    }
  }
  return map;
}

// The height of the page's typical word box, without the growth margin, in
// page pixels: the median over boxes at least twice as wide as high (dots,
// bars and single letters say little), each weighed by its width; nothing
// for too few boxes.
std::optional<double> typical_text_height(const std::vector<imageproc::RotatedBox>& boxes) {
  std::vector<std::pair<float, float>> heights;  // height, weight
  heights.reserve(boxes.size());
  double total = 0;
  for (const imageproc::RotatedBox& b : boxes) {
    const float height = b.height - 2 * kWordBoxMargin;
    if (height <= 0 || b.width - 2 * kWordBoxMargin < 2 * height) continue;
    heights.emplace_back(height, b.width);
    total += b.width;
  }
  if (heights.size() < kFewestBoxesForScale) return std::nullopt;
  std::sort(heights.begin(), heights.end());
  double below = 0;
  for (const auto& [height, weight] : heights) {
    below += weight;
    if (below >= total / 2) return height;
  }
  return heights.back().first;
}

}  // namespace

support::Expected<std::vector<imageproc::RotatedBox>> WordDetector::detect_words(const PreparedImage& image,
                                                                                 bool debug) const {
  const std::vector<mdlx::Dim>& dims = input_shape_;
  constexpr std::size_t kMaxSide = std::size_t{1} << 31;
  if (dims.size() != 4 || !dims[2].is_fixed() || !dims[3].is_fixed())
    return support::err(support::ErrorChain::msg("failed to get model dims"));
  if (dims[2].size() == 0 || dims[3].size() == 0)
    return support::err(
        runtime_error(mdlx::RunError::invalid("detection input of " + std::to_string(dims[2].size()) + " x " +
                                              std::to_string(dims[3].size()) + " pixels")));
  if (dims[2].size() >= kMaxSide || dims[3].size() >= kMaxSide)
    return support::err(
        runtime_error(mdlx::RunError::too_large("detection input of " + std::to_string(dims[2].size()) +
                                                " x " + std::to_string(dims[3].size()) + " pixels")));
  const auto model_rows = static_cast<std::int64_t>(dims[2].size());
  const auto model_cols = static_cast<std::int64_t>(dims[3].size());
  const auto rows = static_cast<std::int64_t>(image.height());
  const auto cols = static_cast<std::int64_t>(image.width());
  if (rows == 0 || cols == 0) return std::vector<imageproc::RotatedBox>{};
  const mdlx::Tensor page = SUPPORT_TRY(image.tensor().reshape({1, 1, rows, cols}));

  const auto detect_at = [&](std::int64_t fit_rows,
                             std::int64_t fit_cols) -> support::Expected<std::vector<imageproc::RotatedBox>> {
    mdlx::Tensor map =
        SUPPORT_TRY(probability_map(*runner_, page, model_rows, model_cols, fit_rows, fit_cols, debug));
    // The mask and the contours are the large allocations that grow with
    // the page; running out of memory for them is an error, not an abort.
    try {
      imageproc::ContourTracer tracer;
      if (fit_rows == rows && fit_cols == cols) {
        mdlx::Tensor plane = SUPPORT_TRY(map.reshape({rows, cols}));
        const TextMask mask = SUPPORT_TRY(threshold_text_map(plane, params_));
        return word_boxes_from_contours(tracer.trace(mask.data, mask.width, mask.height), kWordBoxMargin,
                                        params_.min_area);
      }
      if (map.strides()[3] != 1) map = map.contiguous();
      const imageproc::Contours& contours = resize_threshold_and_trace(
          map.data<float>(), static_cast<std::size_t>(fit_rows), static_cast<std::size_t>(fit_cols),
          map.strides()[2], static_cast<std::size_t>(rows), static_cast<std::size_t>(cols),
          params_.text_threshold, tracer);
      return word_boxes_from_contours(contours, kWordBoxMargin, params_.min_area);
    } catch (const std::bad_alloc&) {
      return support::err(runtime_error(
          mdlx::RunError::too_large("not enough memory to trace the text of a page of " +
                                    std::to_string(cols) + " x " + std::to_string(rows) + " pixels")));
    }
  };

  // A page larger than the network is scaled by one factor in both
  // directions, which keeps the text's shape; a page only a few percent
  // off the network's shape is stretched to fill it, which uses the
  // input's whole resolution and changes no letter's look.
  const double row_fit = static_cast<double>(model_rows) / static_cast<double>(rows);
  const double col_fit = static_cast<double>(model_cols) / static_cast<double>(cols);
  const double fit = std::min({row_fit, col_fit, 1.0});
  const auto scaled_side = [](std::int64_t side, double scale) {
    return std::max<std::int64_t>(1, std::llround(static_cast<double>(side) * scale));
  };
  std::int64_t first_rows = fit < 1.0 ? std::min(scaled_side(rows, fit), model_rows) : rows;
  std::int64_t first_cols = fit < 1.0 ? std::min(scaled_side(cols, fit), model_cols) : cols;
  if (row_fit < 1.0 && col_fit < 1.0 &&
      std::max(row_fit, col_fit) <= kMaxStretch * std::min(row_fit, col_fit)) {
    first_rows = model_rows;
    first_cols = model_cols;
  }
  std::vector<imageproc::RotatedBox> boxes = SUPPORT_TRY(detect_at(first_rows, first_cols));

  // Text far smaller or larger than the network reads best is detected
  // again, nearer the size it reads best, a page then larger than the
  // network in tiles. What a pass measures is only a hint when it is far
  // off (lines of large type merge into blocks, small type into rows), so
  // each step is at most a factor of two, and of the passes made the one
  // whose text came out nearest the band is kept.
  const double most = std::min(kMaxScale, std::sqrt(kMaxScaledInputs * static_cast<double>(model_rows) *
                                                    static_cast<double>(model_cols) /
                                                    (static_cast<double>(rows) * static_cast<double>(cols))));
  double scale = static_cast<double>(first_rows) / static_cast<double>(rows);
  double best_miss = std::numeric_limits<double>::infinity();
  std::vector<imageproc::RotatedBox> best;
  for (int pass = 1;; ++pass) {
    const std::optional<double> height = typical_text_height(boxes);
    if (!height) return best_miss < std::numeric_limits<double>::infinity() ? best : boxes;
    const double seen = *height * scale;
    const double miss = seen < kSmallestText  ? std::log(kSmallestText / seen)
                        : seen > kLargestText ? std::log(seen / kLargestText)
                                              : 0.0;
    if (miss < best_miss) {
      best_miss = miss;
      best = std::move(boxes);
    }
    if (miss == 0.0 || pass == kMostPasses) break;
    const double target = seen < kSmallestText ? kSmallTextTarget : kLargeTextTarget;
    const double next = std::min(scale * std::clamp(target / seen, 0.5, 2.0), most);
    if (std::fabs(next - scale) <= 0.1 * scale) break;
    scale = next;
    boxes = SUPPORT_TRY(detect_at(scaled_side(rows, scale), scaled_side(cols, scale)));
  }
  return best;
}

mdlx::RunResult<TextMask> threshold_text_map(const mdlx::Tensor& probabilities,
                                             const DetectorParams& params) {
  if (probabilities.rank() != 2 || probabilities.dtype() != mdlx::DataType::Float)
    return support::err(mdlx::RunError::invalid("expected a 2-D float map, got " + probabilities.describe()));
  TextMask mask;
  mask.height = static_cast<std::size_t>(probabilities.dim(0));
  mask.width = static_cast<std::size_t>(probabilities.dim(1));
  mask.data.resize(mask.height * mask.width);
  const float threshold = params.text_threshold;
  const float* p = probabilities.data<float>();
  std::uint8_t* m = mask.data.data();
  const std::int64_t sy = probabilities.strides()[0], sx = probabilities.strides()[1];
  // NaN compares false, so it gives 0.
  if (probabilities.is_contiguous()) {
    const std::size_t n = mask.data.size();
    for (std::size_t i = 0; i < n; ++i) m[i] = p[i] > threshold ? 1 : 0;
  } else if (sx == 1) {
    for (std::size_t y = 0; y < mask.height; ++y, m += mask.width) {
      const float* row = p + static_cast<std::int64_t>(y) * sy;
      for (std::size_t x = 0; x < mask.width; ++x) m[x] = row[x] > threshold ? 1 : 0;
    }
  } else {
    for (std::size_t y = 0; y < mask.height; ++y) {
      const float* row = p + static_cast<std::int64_t>(y) * sy;
      for (std::size_t x = 0; x < mask.width; ++x)
        *m++ = row[static_cast<std::int64_t>(x) * sx] > threshold ? 1 : 0;
    }
  }
  return mask;
}

namespace {

constexpr std::size_t kContoursPerRun = 64;

std::optional<imageproc::RotatedBox> fit_word_box(std::span<const imageproc::Point> contour, float margin,
                                                  float min_area, std::vector<imageproc::PointF>& points) {
  points.resize(contour.size());
  for (std::size_t i = 0; i < contour.size(); ++i)
    points[i] = {static_cast<float>(contour[i].x), static_cast<float>(contour[i].y)};
  const std::vector<imageproc::PointF> simplified = imageproc::simplify_polyline(points, kContourTolerance);
  std::optional<imageproc::RotatedBox> rect = imageproc::min_area_rect(simplified);
  if (!rect) return std::nullopt;
  imageproc::RotatedBox box = *rect;
  box.width += 2 * margin;
  box.height += 2 * margin;
  // A NaN area fails the comparison and is dropped.
  if (!(box.width * box.height >= min_area)) return std::nullopt;
  return box;
}

}  // namespace

std::optional<imageproc::RotatedBox> contour_to_word_box(std::span<const imageproc::Point> contour,
                                                         float margin, float min_area) {
  std::vector<imageproc::PointF> points;
  return fit_word_box(contour, margin, min_area, points);
}

std::vector<imageproc::RotatedBox> word_boxes_from_contours(const imageproc::Contours& contours, float margin,
                                                            float min_area) {
  // A page has thousands of contours, each fitted on its own: in runs on
  // the pool. Pool work must not throw, so running out of memory there is
  // only noted, and thrown here.
  const std::size_t n = contours.size();
  std::vector<std::optional<imageproc::RotatedBox>> fitted(n);
  std::atomic<bool> out_of_memory{false};
  mdlx::pool::parallel_for(0, n, kContoursPerRun, [&](std::size_t begin, std::size_t end) {
    try {
      std::vector<imageproc::PointF> scratch;
      for (std::size_t i = begin; i < end; ++i)
        fitted[i] = fit_word_box(contours[i], margin, min_area, scratch);
    } catch (const std::bad_alloc&) {
      out_of_memory.store(true, std::memory_order_relaxed);
    }
  });
  if (out_of_memory.load(std::memory_order_relaxed)) throw std::bad_alloc();
  std::vector<imageproc::RotatedBox> boxes;
  boxes.reserve(n);
  for (const std::optional<imageproc::RotatedBox>& box : fitted)
    if (box) boxes.push_back(*box);
  return boxes;
}

}  // namespace lumo
