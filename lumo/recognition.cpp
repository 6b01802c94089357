#include "lumo/recognition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "imageproc/image.h"
#include "imageproc/polygon.h"
#include "imageproc/resize.h"
#include "mdlx/ctc.h"
#include "mdlx/errors.h"
#include "mdlx/pool.h"
#include "support/text.h"

namespace lumo {
namespace {

imageproc::Point truncated(imageproc::PointF p) {
  return imageproc::Point{imageproc::saturating_trunc_i32(p.x), imageproc::saturating_trunc_i32(p.y)};
}

// Of an edge's two corners, the upper one (the first on equal y) or the
// lower one (the second on equal y).
imageproc::PointF upper(const Edge& e) { return e[1].y < e[0].y ? e[1] : e[0]; }
imageproc::PointF lower(const Edge& e) { return e[0].y > e[1].y ? e[0] : e[1]; }

std::int32_t clamp_i32(std::int64_t v) {
  return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
}

void write_debug_line(std::size_t lines, std::uint32_t width) {
  // One write per line, so concurrent batches never interleave inside one.
  const std::string text =
      "Processing group of " + std::to_string(lines) + " lines of width " + std::to_string(width) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

support::ErrorChain wrong_output(std::string text) {
  return support::ErrorChain(ModelRunError::wrong_output(std::move(text)));
}

}  // namespace

std::vector<imageproc::Point> line_polygon(const DetectedLine& line) {
  std::vector<imageproc::Point> points;
  points.reserve(4 * line.words.size());
  for (const imageproc::RotatedBox& w : line.words) {
    points.push_back(truncated(upper(w.left_edge())));
    points.push_back(truncated(upper(w.right_edge())));
  }
  for (auto it = line.words.rbegin(); it != line.words.rend(); ++it) {
    points.push_back(truncated(lower(it->right_edge())));
    points.push_back(truncated(lower(it->left_edge())));
  }
  return points;
}

imageproc::PixelRect line_rect(const DetectedLine& line) {
  if (line.words.empty()) return imageproc::PixelRect{};
  imageproc::FloatRect r = line.words.front().bounding_rect();
  for (const imageproc::RotatedBox& w : line.words) r = r.union_with(w.bounding_rect());
  return imageproc::PixelRect::from_float_rect(r);
}

std::uint32_t resized_width_for(const imageproc::PixelRect& rect, std::uint32_t input_height) {
  const float ratio = float(rect.width()) / float(rect.height());
  float w = float(input_height) * ratio;
  // NaN (a rect of no width and no height) takes the smallest width too.
  if (!(w >= float(kMinResizedWidth))) w = float(kMinResizedWidth);
  if (w > float(kMaxResizedWidth)) w = float(kMaxResizedWidth);
  return std::uint32_t(w);
}

std::uint32_t group_width_for(std::uint32_t resized_width) {
  return (resized_width + kGroupWidthStep - 1) / kGroupWidthStep * kGroupWidthStep;
}

StripShape strip_shape(std::span<const imageproc::Point> polygon) {
  const std::optional<imageproc::PixelRect> bounds = imageproc::polygon_bounds(polygon);
  if (!bounds) return StripShape{};
  const std::int64_t box_height = std::int64_t{bounds->bottom} - bounds->top;
  const StripShape level{
      0.0f, bounds->top,
      std::int32_t(std::min<std::int64_t>(box_height, std::numeric_limits<std::int32_t>::max()))};
  // Detected lines lie on the page; an outline too tall for a row count is
  // no line and is cut as it lies.
  if (box_height > std::numeric_limits<std::int32_t>::max()) return level;
  const float left = float(bounds->left);
  // The band's height is a maximum of linear functions of the slope less a
  // minimum of them, so convex: a ternary search finds its least.
  auto height_at = [&](float slope) {
    float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
    for (const imageproc::Point& p : polygon) {
      const float r = float(p.y) - slope * (float(p.x) - left);
      lo = std::min(lo, r);
      hi = std::max(hi, r);
    }
    return hi - lo;
  };
  float a = -kMaxStripSlope, b = kMaxStripSlope;
  for (int i = 0; i < 40; ++i) {
    const float m1 = a + (b - a) / 3.0f, m2 = b - (b - a) / 3.0f;
    if (height_at(m1) <= height_at(m2)) {
      b = m2;
    } else {
      a = m1;
    }
  }
  const float slope = (a + b) * 0.5f;
  std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
  for (const imageproc::Point& p : polygon) {
    const std::int64_t r = std::int64_t{p.y} - std::lround(slope * (float(p.x) - left));
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  const std::int64_t height = hi - lo;
  if (height < 1 || height + kMinStripGain > box_height ||
      float(height) > (1.0f - kMinStripShare) * float(box_height) ||
      lo < std::numeric_limits<std::int32_t>::min())
    return level;
  return StripShape{slope, std::int32_t(lo), std::int32_t(height)};
}

std::vector<WidthGroup> form_width_groups(std::span<const DetectedLine> lines, std::uint32_t input_height) {
  std::map<std::uint32_t, std::vector<LineInput>, std::greater<>> by_width;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<imageproc::Point> polygon = line_polygon(lines[i]);
    imageproc::PixelRect rect = line_rect(lines[i]);
    const StripShape shape = strip_shape(polygon);
    if (shape.slope != 0.0f) rect.bottom = rect.top + shape.height;
    const std::uint32_t resized = resized_width_for(rect, input_height);
    by_width[group_width_for(resized)].push_back(LineInput{std::move(polygon), i, resized});
  }
  std::vector<WidthGroup> batches;
  for (auto& [width, group] : by_width) {
    for (std::size_t start = 0; start < group.size(); start += kMaxLinesPerBatch) {
      const std::size_t end = std::min(group.size(), start + kMaxLinesPerBatch);
      WidthGroup batch{width, {}};
      batch.lines.assign(std::make_move_iterator(group.begin() + std::ptrdiff_t(start)),
                         std::make_move_iterator(group.begin() + std::ptrdiff_t(end)));
      batches.push_back(std::move(batch));
    }
  }
  return batches;
}

support::Expected<LineImage> cut_line_image(const PreparedImage& image,
                                            std::span<const imageproc::Point> polygon) {
  LineImage out;
  const std::optional<imageproc::PixelRect> bounds = imageproc::polygon_bounds(polygon);
  if (!bounds) return out;
  const std::int64_t page_w = std::int64_t(image.width());
  const std::int64_t page_h = std::int64_t(image.height());
  const std::int64_t w = std::int64_t{bounds->right} - bounds->left;
  const std::int64_t h = std::int64_t{bounds->bottom} - bounds->top;
  // Detected lines lie on the page; a box this far beyond it is no line and
  // would only cost memory.
  const std::int64_t limit = 4 * page_w * page_h + (std::int64_t{1} << 16);
  if (w > limit || h > limit || (h > 0 && w > limit / h)) {
    return support::err(support::ErrorChain::msg(
        "line image of " + std::to_string(w) + "x" + std::to_string(h) + " pixels is too large for a " +
        std::to_string(page_w) + "x" + std::to_string(page_h) + " page"));
  }
  out.width = std::size_t(w);
  out.height = std::size_t(h);
  out.pixels.assign(out.width * out.height, kLineFillValue);
  if (out.pixels.empty()) return out;

  // Pixels are copied when on the page and less than the page's width and
  // height from the box's top-left corner.
  const imageproc::PixelRect clip{
      clamp_i32(std::max<std::int64_t>(0, bounds->left)),
      clamp_i32(std::max<std::int64_t>(0, bounds->top)),
      clamp_i32(std::min<std::int64_t>(page_w, std::int64_t{bounds->left} + page_w)),
      clamp_i32(std::min<std::int64_t>(page_h, std::int64_t{bounds->top} + page_h)),
  };
  if (clip.left >= clip.right || clip.top >= clip.bottom) return out;
  const float* page = image.pixels().data();
  for (const imageproc::PixelSpan& span : imageproc::polygon_spans(polygon, clip)) {
    const float* src = page + std::size_t(span.y) * image.width() + std::size_t(span.x_begin);
    float* dst = out.pixels.data() + std::size_t(span.y - bounds->top) * out.width +
                 std::size_t(span.x_begin - bounds->left);
    std::memcpy(dst, src, std::size_t(span.x_end - span.x_begin) * sizeof(float));
  }
  return out;
}

support::Expected<mdlx::Tensor> make_batch_tensor(const WidthGroup& group, const PreparedImage& image,
                                                  std::uint32_t input_height) {
  const std::size_t n = group.lines.size();
  mdlx::Tensor batch = SUPPORT_TRY(mdlx::Tensor::empty(
      mdlx::DataType::Float, {std::int64_t(n), 1, std::int64_t(input_height), std::int64_t(group.width)}));
  float* data = batch.mutable_data<float>();
  const std::size_t slot = std::size_t(input_height) * group.width;
  std::fill(data, data + n * slot, kLineFillValue);
  for (std::size_t i = 0; i < n; ++i) {
    const LineInput& line = group.lines[i];
    const LineImage cut = SUPPORT_TRY(cut_line_image(image, line.polygon));
    if (cut.pixels.empty()) continue;
    const imageproc::ImageViewF src =
        imageproc::ImageViewF::planar(cut.pixels.data(), 1, cut.height, cut.width);
    const imageproc::MutImageViewF dst{data + i * slot,
                                       std::min<std::size_t>(line.resized_width, group.width),
                                       input_height,
                                       1,
                                       std::ptrdiff_t(group.width),
                                       std::ptrdiff_t(slot)};
    const StripShape shape = strip_shape(line.polygon);
    if (shape.slope == 0.0f) {
      SUPPORT_TRY_VOID(imageproc::resize_bilinear(src, dst));
    } else {
      // The cut image starts at the outline's top row.
      const std::int32_t cut_top = imageproc::polygon_bounds(line.polygon)->top;
      const imageproc::SlopedBand band{float(std::int64_t{shape.top} - cut_top), float(shape.height),
                                       shape.slope, kLineFillValue};
      SUPPORT_TRY_VOID(imageproc::resize_bilinear_sheared(src, dst, band));
    }
  }
  return batch;
}

namespace {

// Runs the network on row n of the batch, a (1, 1, H, W) view, and decodes
// that line.
support::Expected<DecodedLine> recognize_batch_line(const mdlx::Tensor& batch, std::size_t n,
                                                    const WidthGroup& group,
                                                    const WidthGroupContext& context) {
  const mdlx::Tensor line = SUPPORT_TRY(batch.slice(0, std::int64_t(n), std::int64_t(n) + 1));
  std::optional<support::Expected<mdlx::Tensor>> run;
  auto run_line = [&] { run.emplace(context.runner->run(line, nullptr)); };
  // Many lines left: one line per thread keeps each line's activations in
  // one core's cache and hands no tiles between threads (a sixth less CPU
  // time for a page at 8 threads). The last lines use the whole pool.
  const bool serial =
      context.lines_waiting != nullptr &&
      context.lines_waiting->fetch_sub(1, std::memory_order_relaxed) > mdlx::pool::thread_count();
  if (serial) {
    mdlx::pool::serially(run_line);
  } else {
    run_line();
  }
  if (!*run) {
    return support::err(support::ErrorChain(ModelRunError::run_failed(std::move(*run).error())));
  }
  const mdlx::Tensor output = std::move(*run).value();
  if (output.rank() != 3) {
    return support::err(wrong_output("expected recognition output to have 3 dims but it has " +
                                     std::to_string(output.rank())));
  }
  const std::int64_t classes = output.dim(2);
  const std::size_t expected_classes = context.alphabet_size + 1;
  if (classes < 0 || std::uint64_t(classes) != expected_classes) {
    return support::err(wrong_output("output column count (" + std::to_string(classes) +
                                     ") does not match alphabet size (" + std::to_string(expected_classes) +
                                     ")"));
  }
  if (output.dim(1) != 1) {
    return support::err(
        wrong_output("expected recognition output for 1 line but it has " + std::to_string(output.dim(1))));
  }
  // (T, 1, C) packed holds the line's rows one after another; the decoder
  // may write to them.
  mdlx::Tensor logits = output.clone();
  const std::size_t c = std::size_t(classes);
  const LineLogits rows{logits.mutable_data<float>(), std::size_t(logits.dim(0)), c, c};
  mdlx::CtcBeamSearch beam;
  return decode_line_logits(rows, group.lines[n], group.width, context.excluded_labels, context.decode_mode,
                            &beam);
}

}  // namespace

support::Expected<std::vector<DecodedLine>> recognize_width_group(const WidthGroup& group,
                                                                  const WidthGroupContext& context) {
  const std::size_t n = group.lines.size();
  if (context.debug) write_debug_line(n, group.width);

  const mdlx::Tensor batch = SUPPORT_TRY(make_batch_tensor(group, *context.image, context.input_height));
  // The network reads the batch one line at a time, the lines in parallel:
  // no operator mixes lines, so each line's output is its row of a whole
  // batch run, while its activations are one line's (a few MB, which stay
  // in cache) instead of twenty lines' (hundreds of MB, written to and
  // read from memory on every layer, and faulted in anew).
  return mdlx::pool::parallel_map(
      n, [&](std::size_t i) { return recognize_batch_line(batch, i, group, context); });
}

support::Expected<LineRecognizer> LineRecognizer::from_model(std::unique_ptr<ModelRunner> runner) {
  std::vector<mdlx::Dim> shape = SUPPORT_TRY(runner->input_shape());
  return LineRecognizer(std::move(shape), std::move(runner));
}

support::Expected<std::uint32_t> LineRecognizer::input_height() const {
  if (input_shape_.size() < 3) {
    return support::err(
        support::ErrorChain::msg("recognition model input must have at least 3 dimensions, but it has " +
                                 std::to_string(input_shape_.size())));
  }
  const mdlx::Dim& height = input_shape_[2];
  if (!height.is_fixed()) return kSymbolicLineHeight;
  if (height.size() < 1 || height.size() > std::numeric_limits<std::uint32_t>::max()) {
    return support::err(support::ErrorChain::msg("recognition model input height " +
                                                 std::to_string(height.size()) + " is not usable"));
  }
  return std::uint32_t(height.size());
}

support::Expected<std::vector<std::optional<RecognizedLine>>> LineRecognizer::recognize_lines(
    const PreparedImage& image, std::span<const DetectedLine> lines,
    const RecognitionOptions& options) const {
  const std::uint32_t input_height = SUPPORT_TRY(this->input_height());
  if (lines.empty()) return std::vector<std::optional<RecognizedLine>>{};

  const std::vector<WidthGroup> batches = form_width_groups(lines, input_height);
  std::atomic<std::size_t> lines_waiting{lines.size()};
  const WidthGroupContext context{options.debug,
                                  &image,
                                  input_height,
                                  runner_.get(),
                                  support::utf8_decode(options.alphabet).size(),
                                  options.excluded_labels,
                                  options.decode_mode,
                                  &lines_waiting};
  std::vector<std::vector<DecodedLine>> results = SUPPORT_TRY(mdlx::pool::parallel_map(
      batches.size(), [&](std::size_t i) { return recognize_width_group(batches[i], context); }));

  std::vector<DecodedLine> decoded;
  decoded.reserve(lines.size());
  for (std::vector<DecodedLine>& batch : results) {
    for (DecodedLine& line : batch) decoded.push_back(std::move(line));
  }
  std::stable_sort(decoded.begin(), decoded.end(),
                   [](const DecodedLine& a, const DecodedLine& b) { return a.line.index < b.line.index; });
  return build_recognized_lines(decoded, options.alphabet);
}

}  // namespace lumo
