// Line recognition: LineRecognizer reads the text of detected lines with
// the recognition network, in width-grouped batches on the inference pool.
//
// NOTE for the recognition side: this is the minimal declaration the engine
// calls (from_model, input_shape, recognize_lines with RecognitionOptions);
// the file is yours to complete and reshape, keeping these signatures or
// adjusting lumo/engine.cpp with them.
//
// A LineRecognizer owns its runner and the network's declared input shape;
// it is immutable after construction and recognize_lines may run from
// several threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lumo/decode_mode.h"
#include "lumo/geometry.h"
#include "lumo/model_runner.h"
#include "lumo/preprocess.h"
#include "lumo/text_items.h"
#include "mdlx/graph.h"
#include "support/error.h"

namespace lumo {

// The per-call settings, filled from the engine's fields.
struct RecognitionOptions {
  CtcDecodeMode decode_mode;
  std::string_view alphabet;
  std::optional<std::span<const std::size_t>> excluded_labels;
  bool debug = false;
};

class LineRecognizer {
 public:
  // Asks the runner for its input shape once; fails with the runner's error.
  static support::Expected<LineRecognizer> from_model(std::unique_ptr<ModelRunner> runner);

  const std::vector<mdlx::Dim>& input_shape() const { return input_shape_; }
  const ModelRunner& runner() const { return *runner_; }

  // One entry per input line, in input order; absent when a line decodes to
  // no character.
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
