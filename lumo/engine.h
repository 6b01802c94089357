// OcrEngine: the OCR engine as one object, from a page image to lines of
// characters with pixel boxes.
//
// Built once from EngineParams (it takes the two runners), then used
// read-only: every method is const and may be called from several threads
// at once. The engine may lack a detector, a recognizer or both;
// construction still succeeds and the missing stage then fails with
// "Detection model not loaded" or "Recognition model not loaded".
//
// The stages, in the order a page goes through them: prepare_image
// (lumo/preprocess.h), detect_words (lumo/detection.h), find_lines
// (lumo/layout_analysis.h) and recognize_lines, which hands the engine's
// alphabet, excluded labels, decoding mode and debug flag to
// LineRecognizer::recognize_lines (lumo/recognition.h).
//
// Errors are ErrorChain values: fixed messages, the runtime's own errors
// (detection passes them on unchanged) or ModelRunError (recognition).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumo/decode_mode.h"
#include "lumo/detection.h"
#include "lumo/engine_params.h"
#include "lumo/geometry.h"
#include "lumo/model_runner.h"
#include "lumo/preprocess.h"
#include "lumo/recognition.h"
#include "support/error.h"

namespace lumo {

class OcrEngine {
 public:
  // Builds the detector first, then the recognizer; the first error is
  // returned and everything else in `params` is dropped.
  static support::Expected<OcrEngine> create(EngineParams params);

  const std::string& alphabet() const { return alphabet_; }
  const std::optional<WordDetector>& detector() const { return detector_; }
  const std::optional<LineRecognizer>& recognizer() const { return recognizer_; }
  // Absent without allowed_chars; present and possibly empty otherwise.
  const std::optional<std::vector<std::size_t>>& excluded_labels() const { return excluded_labels_; }
  CtcDecodeMode decode_mode() const { return decode_mode_; }
  bool debug() const { return debug_; }

  // Reads no engine field.
  support::Expected<PreparedImage> prepare_image(const ImageInput& image) const;
  // Words in the raster order of their contours' first pixels.
  support::Expected<std::vector<imageproc::RotatedBox>> detect_words(const PreparedImage& image) const;
  // Lines in reading order; cannot fail.
  std::vector<DetectedLine> find_lines(std::span<const imageproc::RotatedBox> words) const;
  // One entry per line, in the same order.
  support::Expected<std::vector<std::optional<RecognizedLine>>> recognize_lines(
      const PreparedImage& image, std::span<const DetectedLine> lines) const;

 private:
  OcrEngine() = default;

  std::string alphabet_;
  std::optional<WordDetector> detector_;
  std::optional<LineRecognizer> recognizer_;
  std::optional<std::vector<std::size_t>> excluded_labels_;
  CtcDecodeMode decode_mode_;
  bool debug_ = false;
};

}  // namespace lumo
