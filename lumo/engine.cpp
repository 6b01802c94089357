/*
 * Builds an OcrEngine from EngineParams and forwards each stage to the detector, the recognizer or
 * the free functions of preprocessing and layout analysis. A stage whose model is absent fails
 * with a fixed message. It also turns the allowed characters into excluded recognition labels.
 */
#include "lumo/engine.h"

#include <algorithm>
#include <utility>

#include "lumo/layout_analysis.h"
#include "support/text.h"

namespace lumo {

std::vector<std::size_t> excluded_labels_for(std::string_view alphabet, std::string_view allowed_chars) {
  const std::vector<char32_t> allowed = support::utf8_decode(allowed_chars);
  const std::vector<char32_t> chars = support::utf8_decode(alphabet);
  std::vector<std::size_t> excluded;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // Labels are one-based because label 0 is the CTC blank. With alphabet "abc" and allowed "ca",
    // only "b" at index 1 is missing, which gives label 2. The linear search runs once per
    // alphabet position, so a repeated alphabet character is tested at each of its positions.
    if (std::find(allowed.begin(), allowed.end(), chars[i]) == allowed.end()) excluded.push_back(i + 1);
  }
  return excluded;
}

std::size_t alphabet_size(std::string_view alphabet) { return support::utf8_decode(alphabet).size(); }

support::Expected<OcrEngine> OcrEngine::create(EngineParams params) {
  OcrEngine engine;
  if (params.detection_model)
    engine.detector_.emplace(SUPPORT_TRY(WordDetector::from_model(std::move(params.detection_model))));
  if (params.recognition_model)
    engine.recognizer_.emplace(SUPPORT_TRY(LineRecognizer::from_model(std::move(params.recognition_model))));
  // The excluded labels must be computed after this line, because they are indexed by the engine's
  // final alphabet, including the default one.
  engine.alphabet_ = params.alphabet ? std::move(*params.alphabet) : std::string(DEFAULT_ALPHABET);
  if (params.allowed_chars)
    engine.excluded_labels_ = excluded_labels_for(engine.alphabet_, *params.allowed_chars);
  engine.decode_mode_ = params.decode_mode;
  engine.debug_ = params.debug;
  return engine;
}

support::Expected<PreparedImage> OcrEngine::prepare_image(const ImageInput& image) const {
  return lumo::prepare_image(image);
}

support::Expected<std::vector<imageproc::RotatedBox>> OcrEngine::detect_words(
    const PreparedImage& image) const {
  if (!detector_) return support::err(support::ErrorChain::msg("Detection model not loaded"));
  return detector_->detect_words(image, debug_);
}

std::vector<DetectedLine> OcrEngine::find_lines(std::span<const imageproc::RotatedBox> words) const {
  return lumo::find_lines(words);
}

support::Expected<std::vector<std::optional<RecognizedLine>>> OcrEngine::recognize_lines(
    const PreparedImage& image, std::span<const DetectedLine> lines) const {
  if (!recognizer_) return support::err(support::ErrorChain::msg("Recognition model not loaded"));
  RecognitionOptions options;
  options.decode_mode = decode_mode_;
  options.alphabet = alphabet_;
  // The span views the engine's own vector, so these options stay valid only while the engine
  // lives. Without allowed_chars the option keeps its default.
  if (excluded_labels_) options.excluded_labels = std::span<const std::size_t>(*excluded_labels_);
  options.debug = debug_;
  return recognizer_->recognize_lines(image, lines, options);
}

}  // namespace lumo
