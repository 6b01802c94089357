// Line recognition: reads the text of a page's detected lines with the
// recognition network, in batches of lines of about the same width.
//
// Each line is cut out of the PreparedImage along its outline
// (line_polygon: the tops of its words left to right, then their bottoms
// back), scaled to the network's input height keeping its aspect ratio, to
// a width clamped to 10..2400 (a line that runs askew is sheared level
// on the way, see StripShape), and placed left-aligned in a batch row
// padded with −0.5 to the line's group width (its width rounded up to a
// multiple of 50). Lines of one group width are read together, up to 20
// per network run; the batches run in parallel on the inference pool, one
// task per batch, and their results are put back into input-line order,
// so the output never depends on scheduling. Each line is decoded and
// turned into characters with pixel boxes as text_items.h describes.
//
// A LineRecognizer owns its runner and is immutable after construction;
// recognize_lines may be called from several threads at once. Each batch
// task owns its batch tensor, line images and results and shares the
// image, the recognizer and the options read-only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "imageproc/geometry.h"
#include "lumo/decode_mode.h"
#include "lumo/geometry.h"
#include "lumo/model_runner.h"
#include "lumo/preprocess.h"
#include "lumo/text_items.h"
#include "mdlx/graph.h"
#include "mdlx/tensor.h"
#include "support/error.h"

namespace lumo {

// Input height when the network's declared height is symbolic.
inline constexpr std::uint32_t kSymbolicLineHeight = 50;
inline constexpr std::uint32_t kMinResizedWidth = 10;
inline constexpr std::uint32_t kMaxResizedWidth = 2400;
inline constexpr std::uint32_t kGroupWidthStep = 50;
inline constexpr std::size_t kMaxLinesPerBatch = 20;
// Value of pixels outside a line's outline, outside the page, and of the
// padding right of a line in its batch row.
inline constexpr float kLineFillValue = -0.5f;

// The per-call settings, borrowed from the engine.
struct RecognitionOptions {
  CtcDecodeMode decode_mode;
  std::string_view alphabet;
  std::optional<std::span<const std::size_t>> excluded_labels;
  bool debug = false;
};

// One batch: 1 to 20 lines of one group width, in input order.
struct WidthGroup {
  std::uint32_t width = 0;  // a multiple of 50
  std::vector<LineInput> lines;

  friend bool operator==(const WidthGroup&, const WidthGroup&) = default;
};

// The line's outline: per word, left to right, its top-left and top-right
// corners, then per word, right to left, its bottom-right and bottom-left
// corners; coordinates truncated toward zero (saturating, NaN 0). 4k points
// for k words.
std::vector<imageproc::Point> line_polygon(const DetectedLine& line);

// The union of the words' bounding rects, as whole pixels.
imageproc::PixelRect line_rect(const DetectedLine& line);

// input_height × (width ÷ height) of the rect in f32, clamped to 10..2400
// and truncated. A rect of no width and height gives 10. form_width_groups
// takes a sloped line's height from its StripShape.
std::uint32_t resized_width_for(const imageproc::PixelRect& rect, std::uint32_t input_height);

// The resized width rounded up to a multiple of 50.
std::uint32_t group_width_for(std::uint32_t resized_width);

// How a line's strip is cut. A line that runs askew is read level: the
// strip follows a band that slopes by `slope` rows per column from `top`
// at the outline's left edge, `height` rows high, the least height over
// slopes within ±kMaxStripSlope. A line the slope would shorten by fewer
// than kMinStripGain rows, or by less than kMinStripShare of its height,
// keeps slope 0 (the network reads a slight slope as well as it was
// trained to): its strip is the outline's bounding box, `top` and `height`
// that box's.
inline constexpr float kMaxStripSlope = 0.07f;  // about 4 degrees
inline constexpr std::int32_t kMinStripGain = 2;
inline constexpr float kMinStripShare = 0.30f;  // the rest cost more time than they gain
struct StripShape {
  float slope = 0.0f;
  std::int32_t top = 0;
  std::int32_t height = 0;
};
StripShape strip_shape(std::span<const imageproc::Point> polygon);

// The batches for the lines: lines grouped by group width, each group cut
// into consecutive runs of at most 20 in input order. Batches of the widest
// group come first, so that the longest runs start early.
std::vector<WidthGroup> form_width_groups(std::span<const DetectedLine> lines, std::uint32_t input_height);

// The line cut out of the image: the polygon's bounding box (maximum x and
// y excluded), −0.5 except at the pixels inside the polygon that lie on
// the page and within the page's width and height of the box's top-left
// corner. Fails when the box is far larger than the page (more than four
// pages and 64 Ki pixels), which no detected line is.
struct LineImage {
  std::vector<float> pixels;  // row after row
  std::size_t width = 0;
  std::size_t height = 0;
};
support::Expected<LineImage> cut_line_image(const PreparedImage& image,
                                            std::span<const imageproc::Point> polygon);

// The batch tensor (lines, 1, input_height, group.width) of the group: each
// line's image scaled to input_height × resized_width at the left of its
// row (a sloped line along its band), the rest −0.5. A line whose image is
// empty leaves its row at −0.5.
support::Expected<mdlx::Tensor> make_batch_tensor(const WidthGroup& group, const PreparedImage& image,
                                                  std::uint32_t input_height);

// What every batch of one call shares.
struct WidthGroupContext {
  bool debug = false;
  const PreparedImage* image = nullptr;
  std::uint32_t input_height = 0;
  const ModelRunner* runner = nullptr;
  std::size_t alphabet_size = 0;  // characters, without the blank
  std::optional<std::span<const std::size_t>> excluded_labels;
  CtcDecodeMode decode_mode;
  // Lines of the call not yet started (null: not counted). While more of
  // them wait than the pool has threads, a line's operators run on its own
  // thread only (mdlx::pool::serially); the last lines spread theirs over
  // the pool.
  std::atomic<std::size_t>* lines_waiting = nullptr;
};

// Reads one batch: with `debug`, first writes "Processing group of {n}
// lines of width {w}" to standard output. Runs the network without run
// options on each line of the batch tensor alone, a (1, 1, H, W) view, the
// lines in parallel on the inference pool (the network must not mix the
// lines of a batch), and decodes every line, in the group's order. Fails
// with a ModelRunError: RunFailed holding the runner's error, or
// WrongOutput when an output is not (T, 1, alphabet_size + 1).
support::Expected<std::vector<DecodedLine>> recognize_width_group(const WidthGroup& group,
                                                                  const WidthGroupContext& context);

class LineRecognizer {
 public:
  // Asks the runner for its input shape once; fails with the runner's error.
  static support::Expected<LineRecognizer> from_model(std::unique_ptr<ModelRunner> runner);

  const std::vector<mdlx::Dim>& input_shape() const { return input_shape_; }
  const ModelRunner& runner() const { return *runner_; }

  // Dimension 2 of the input shape: its size when fixed (it must be at
  // least 1 and fit a u32), 50 when symbolic. Fails for a shape of fewer
  // than three dimensions.
  support::Expected<std::uint32_t> input_height() const;

  // One entry per input line, in input order; absent for a line that gives
  // no character. No lines: no entries and no network run. Fails with the
  // first error recorded among the batches (which one, when several fail,
  // depends on timing); no partial results.
  support::Expected<std::vector<std::optional<RecognizedLine>>> recognize_lines(
      const PreparedImage& image, std::span<const DetectedLine> lines,
      const RecognitionOptions& options) const;

 private:
  LineRecognizer(std::vector<mdlx::Dim> shape, std::unique_ptr<ModelRunner> runner)
      : input_shape_(std::move(shape)), runner_(std::move(runner)) {}

  std::vector<mdlx::Dim> input_shape_;
  std::unique_ptr<ModelRunner> runner_;
};

}  // namespace lumo
