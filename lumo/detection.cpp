#include "lumo/detection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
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

support::Expected<std::vector<imageproc::RotatedBox>> WordDetector::detect_words(const PreparedImage& image,
                                                                                 bool debug) const {
  const std::vector<mdlx::Dim>& dims = input_shape_;
  constexpr std::size_t kMaxSide = std::size_t{1} << 31;
  if (dims.size() != 4 || !dims[2].is_fixed() || !dims[3].is_fixed())
    return support::err(support::ErrorChain::msg("failed to get model dims"));
  if (dims[2].size() >= kMaxSide || dims[3].size() >= kMaxSide)
    return support::err(
        runtime_error(mdlx::RunError::too_large("detection input of " + std::to_string(dims[2].size()) +
                                                " x " + std::to_string(dims[3].size()) + " pixels")));
  const auto model_rows = static_cast<std::int64_t>(dims[2].size());
  const auto model_cols = static_cast<std::int64_t>(dims[3].size());
  const auto rows = static_cast<std::int64_t>(image.height());
  const auto cols = static_cast<std::int64_t>(image.width());

  const std::int64_t pad_bottom = std::max<std::int64_t>(0, model_rows - rows);
  const std::int64_t pad_right = std::max<std::int64_t>(0, model_cols - cols);

  mdlx::Tensor x = SUPPORT_TRY(image.tensor().reshape({1, 1, rows, cols}));
  if (pad_bottom > 0 || pad_right > 0) {
    mdlx::Tensor padded = SUPPORT_TRY(new_planes(rows + pad_bottom, cols + pad_right));
    mdlx::kernels::pad_constant(x.data<float>(), 1, static_cast<std::size_t>(rows),
                                static_cast<std::size_t>(cols), padded.mutable_data<float>(), 0, 0,
                                static_cast<long>(pad_bottom), static_cast<long>(pad_right),
                                kDetectionPadValue);
    x = std::move(padded);
  }
  // Only a page larger than the network in some direction is scaled.
  if (x.dim(2) != model_rows || x.dim(3) != model_cols)
    x = SUPPORT_TRY(resize_plane(x, model_rows, model_cols));

  mdlx::TimingReport report;
  mdlx::RunOptions options;
  if (debug) options.timing = &report;
  mdlx::Tensor out = SUPPORT_TRY(runner_->run(x, &options));
  if (debug) std::fputs(report.format().c_str(), stderr);

  // Cut away what stems from the padding, then back to the page's size.
  const std::int64_t keep_rows = model_rows - pad_bottom;
  const std::int64_t keep_cols = model_cols - pad_right;
  if (out.rank() != 4 || out.dim(0) != 1 || out.dim(1) != 1 || out.dim(2) < keep_rows ||
      out.dim(3) < keep_cols)
    return support::err(
        support::ErrorChain::msg("detection output of shape " + mdlx::shape_text(out.shape()) +
                                 " does not cover the input of shape " + mdlx::shape_text(x.shape())));
  // The crop is a view; a page larger than the network is scaled back up
  // and thresholded in one pass.
  mdlx::Tensor crop = SUPPORT_TRY(out.slice(2, 0, keep_rows));
  crop = SUPPORT_TRY(crop.slice(3, 0, keep_cols));
  // The mask and the contours are the large allocations that grow with
  // the page; running out of memory for them is an error, not an abort.
  try {
    imageproc::ContourTracer tracer;
    if (rows == 0 || cols == 0) return std::vector<imageproc::RotatedBox>{};
    if (keep_rows == rows && keep_cols == cols) {
      mdlx::Tensor map = SUPPORT_TRY(crop.reshape({rows, cols}));
      const TextMask mask = SUPPORT_TRY(threshold_text_map(map, params_));
      return word_boxes_from_contours(tracer.trace(mask.data, mask.width, mask.height), kWordBoxMargin,
                                      params_.min_area);
    }
    if (keep_rows == 0 || keep_cols == 0)
      return support::err(runtime_error(
          mdlx::RunError::invalid("cannot resize an empty map of shape " + mdlx::shape_text(crop.shape()) +
                                  " to [1, 1, " + std::to_string(rows) + ", " + std::to_string(cols) + "]")));
    if (crop.strides()[3] != 1) crop = crop.contiguous();
    const imageproc::Contours& contours = resize_threshold_and_trace(
        crop.data<float>(), static_cast<std::size_t>(keep_rows), static_cast<std::size_t>(keep_cols),
        crop.strides()[2], static_cast<std::size_t>(rows), static_cast<std::size_t>(cols),
        params_.text_threshold, tracer);
    return word_boxes_from_contours(contours, kWordBoxMargin, params_.min_area);
  } catch (const std::bad_alloc&) {
    return support::err(runtime_error(
        mdlx::RunError::too_large("not enough memory to trace the text of a page of " + std::to_string(cols) +
                                  " x " + std::to_string(rows) + " pixels")));
  }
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
  std::vector<imageproc::RotatedBox> boxes;
  boxes.reserve(contours.size());
  std::vector<imageproc::PointF> scratch;
  for (std::size_t i = 0; i < contours.size(); ++i)
    if (auto box = fit_word_box(contours[i], margin, min_area, scratch)) boxes.push_back(*box);
  return boxes;
}

}  // namespace lumo
