// From the recognition network's per-step label scores to characters with
// pixel boxes.
//
// decode_line_logits decodes one line of a batch's network output (T steps
// of C scores) into labels, each with the time step at which its run
// begins; it first makes the excluded labels impossible by writing −∞ into
// their columns of the caller's buffer. build_recognized_lines then maps
// every label's step back to page pixels: a step covers `downsample`
// columns of the scaled line strip, the strip is `resized_width` columns
// for the line's polygon width, and a character's box is the part of the
// line's outline between its own start and the next character's.
//
// Label 0 is the CTC blank; label k is the alphabet's k-th character,
// counted in Unicode scalar values; a label beyond the alphabet gives "?".
//
// Everything here is a pure function of its arguments. decode_line_logits
// writes only the logits it is given; a CtcBeamSearch passed in is scratch
// space owned by the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "imageproc/geometry.h"
#include "lumo/decode_mode.h"
#include "lumo/geometry.h"
#include "mdlx/ctc.h"

namespace lumo {

// One decoded label and the step at which its run begins.
using CtcStep = mdlx::CtcStep;

// One line prepared for recognition.
struct LineInput {
  std::vector<imageproc::Point> polygon;  // its outline in page-image pixels
  std::size_t index = 0;                  // its position in the input lines
  std::uint32_t resized_width = 0;        // strip width it is scaled to, 10..2400

  friend bool operator==(const LineInput&, const LineInput&) = default;
};

// The decoding of one line.
struct DecodedLine {
  LineInput line;
  std::vector<CtcStep> steps;     // in time order, labels >= 1
  std::uint32_t group_width = 0;  // width of the batch the line was read in
  std::size_t seq_len = 0;        // T of the network output

  friend bool operator==(const DecodedLine&, const DecodedLine&) = default;
};

struct RecognizedChar {
  char32_t ch = 0;
  imageproc::PixelRect rect;  // page-image pixels

  friend bool operator==(const RecognizedChar&, const RecognizedChar&) = default;
};

// A line's characters in reading order; never empty.
struct RecognizedLine {
  std::vector<RecognizedChar> chars;

  friend bool operator==(const RecognizedLine&, const RecognizedLine&) = default;
};

// A writable T × C score matrix: row t starts at data + t * row_stride.
struct LineLogits {
  float* data = nullptr;
  std::size_t steps = 0;       // T
  std::size_t classes = 0;     // C
  std::size_t row_stride = 0;  // >= classes when steps > 1
};

// Sets the excluded columns to −∞ (labels >= C are ignored), then decodes
// greedily or, for BeamSearch, by prefix beam search with `beam_width`
// (0 acts as 1). `beam` is optional reusable scratch for beam search.
DecodedLine decode_line_logits(const LineLogits& logits, LineInput line, std::uint32_t group_width,
                               std::optional<std::span<const std::size_t>> excluded_labels,
                               CtcDecodeMode decode_mode, mdlx::CtcBeamSearch* beam = nullptr);

// One entry per decoded line, in the same order; absent when the line
// gives no character.
std::vector<std::optional<RecognizedLine>> build_recognized_lines(std::span<const DecodedLine> lines,
                                                                  std::string_view alphabet);

// The characters of one line. `rect` is its polygon's box (min and max x
// and y of the points), `x_scale` maps strip columns to page pixels and
// `downsample` is the number of strip columns per time step. `alphabet`
// holds the decoded characters of the alphabet. Steps whose start lands at
// or beyond rect.right (the batch's padding) give no character.
std::vector<RecognizedChar> char_boxes_for_line(const DecodedLine& line, const imageproc::PixelRect& rect,
                                                float x_scale, std::uint32_t downsample,
                                                std::span<const char32_t> alphabet);

}  // namespace lumo
