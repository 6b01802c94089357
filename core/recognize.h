// The pipeline's bridge to the OCR engine: from an 8-bit page raster to the
// page's words, and from processed-image boxes to page boxes.
//
// recognize checks the raster (width × height pixels without overflow; 1, 3
// or 4 interleaved channels, inferred from the byte count), then runs the
// engine's stages in their fixed order: prepare_image, detect_words,
// find_lines, recognize_lines. Every failure is an `Ocr` error: the raster
// checks with their own texts, the engine's errors through ocr_error. No
// partial word list is returned. The engine is only read.
//
// Words come from the recognised lines: absent lines are skipped, each
// line's characters are split at U+0020 only, and every non-empty run
// becomes a word through word_from_chars (a run that trims to nothing is
// dropped), line by line in the engine's order, each word's `line` the
// index of its line in the list. LineWords yields them lazily;
// collect_words gathers them into one list.
//
// word_from_chars: the text trimmed of Unicode white space at both ends,
// and the union of all the run's character boxes (trimmed ones included).
//
// map_rect is the bounding box of a box's four mapped corners (NaN corner
// values ignored); map_words_to_page replaces every box by it, keeping the
// texts, the order and the list's storage. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/preprocess/affine.h"
#include "core/word.h"
#include "lumo/engine.h"
#include "lumo/text_items.h"

namespace core {

// `data` holds width × height pixels of 1, 3 or 4 interleaved 8-bit samples.
Result<std::vector<Word>> recognize(const lumo::OcrEngine& engine, std::span<const uint8_t> data,
                                    uint32_t width, uint32_t height);

// `chars` must not be empty.
std::optional<Word> word_from_chars(std::span<const lumo::RecognizedChar> chars);

// The words of a list of lines, one at a time. Borrows the lines.
class LineWords {
 public:
  explicit LineWords(std::span<const std::optional<lumo::RecognizedLine>> lines) : lines_(lines) {}

  // The next word, or nothing when every line is used up.
  std::optional<Word> next();

 private:
  std::span<const std::optional<lumo::RecognizedLine>> lines_;
  size_t line_ = 0;
  size_t char_ = 0;
};

inline LineWords split_line_words(std::span<const std::optional<lumo::RecognizedLine>> lines) {
  return LineWords(lines);
}

std::vector<Word> collect_words(LineWords words);

WordBox map_rect(const Affine& affine, const WordBox& box);

std::vector<Word> map_words_to_page(std::vector<Word> words, const Affine& affine);

}  // namespace core
