// Word detection: from a PreparedImage to the page's words as RotatedBoxes.
//
// WordDetector owns the detection network's runner and its declared input
// shape (1, 1, H_m, W_m). detect_words scales a page larger than the
// network by one factor for both directions (a page within 10 % of the
// network's shape is stretched to fill it), pads it at the bottom and
// right with -0.5, runs the network, crops the padding off the
// probability map and scales it back to the page's size, thresholds it,
// traces the outer border of every outermost text region and fits each
// with its minimum-area rectangle, grown by 3 pixels on every side. When
// the page's typical word box comes out far smaller or larger than the
// size the network reads best, the page is detected again nearer that
// size (in overlapping tiles where it is then larger than the network; at
// most three passes, scaled up to at most eight inputs' worth of pixels),
// and the pass whose text came out nearest that size gives the boxes.
// Boxes come in the raster order of each contour's first pixel, which line
// finding relies on.
//
// A WordDetector is immutable after construction apart from set_params,
// and detect_words may be called from several threads at once. The
// padding, resizes, network operators and the fitting of the word boxes
// run on the inference pool; tracing the contours on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "imageproc/contours.h"
#include "imageproc/geometry.h"
#include "lumo/geometry.h"
#include "lumo/model_runner.h"
#include "lumo/preprocess.h"
#include "mdlx/graph.h"
#include "mdlx/tensor.h"
#include "support/error.h"

namespace lumo {

struct DetectorParams {
  float min_area = 100.0f;      // smallest width x height of a kept, grown box
  float text_threshold = 0.2f;  // text when the probability is strictly greater
};

// Margin added on every side of a fitted rectangle, in pixels.
inline constexpr float kWordBoxMargin = 3.0f;
// Douglas-Peucker tolerance for contours, in pixels.
inline constexpr float kContourTolerance = 2.0f;
// Prepared value of a black pixel, used to pad the network's input.
inline constexpr float kDetectionPadValue = -0.5f;

class WordDetector {
 public:
  // Asks the runner for its input shape once; fails with the runner's error.
  static support::Expected<WordDetector> from_model(std::unique_ptr<ModelRunner> runner);

  const std::vector<mdlx::Dim>& input_shape() const { return input_shape_; }
  const ModelRunner& runner() const { return *runner_; }
  const DetectorParams& params() const { return params_; }
  void set_params(const DetectorParams& params) { params_ = params; }

  // The body of OcrEngine::detect_words. With `debug`, the network run
  // collects the runtime's timing report and writes it to standard error.
  support::Expected<std::vector<imageproc::RotatedBox>> detect_words(const PreparedImage& image,
                                                                     bool debug) const;

 private:
  WordDetector(std::vector<mdlx::Dim> shape, std::unique_ptr<ModelRunner> runner)
      : input_shape_(std::move(shape)), runner_(std::move(runner)) {}

  std::vector<mdlx::Dim> input_shape_;
  std::unique_ptr<ModelRunner> runner_;
  DetectorParams params_;
};

// A binary mask, row after row: 1 for text, 0 elsewhere.
struct TextMask {
  std::vector<std::uint8_t> data;
  std::size_t width = 0;
  std::size_t height = 0;
};

// 1 where the probability is strictly greater than params.text_threshold
// (NaN gives 0). `probabilities` must be a 2-D f32 tensor, any strides;
// another rank or type fails with the runtime's error.
mdlx::RunResult<TextMask> threshold_text_map(const mdlx::Tensor& probabilities, const DetectorParams& params);

// Simplifies the contour (tolerance 2.0), fits its minimum-area rectangle
// and grows width and height by 2 x margin; the box is kept when
// width x height >= min_area (NaN: dropped).
std::optional<imageproc::RotatedBox> contour_to_word_box(std::span<const imageproc::Point> contour,
                                                         float margin, float min_area);

// contour_to_word_box of each contour, the kept boxes in contour order.
std::vector<imageproc::RotatedBox> word_boxes_from_contours(const imageproc::Contours& contours, float margin,
                                                            float min_area);

}  // namespace lumo
