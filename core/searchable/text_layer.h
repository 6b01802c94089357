// The content of a searchable page: the image drawn full-page and the
// invisible text runs over it.
//
// layout_text_runs turns a page's words (pixels of the page as shown,
// origin top-left, y down) into one run per word, line by line as
// group_lines gives them, each line left to right: placed
// at the word's left edge, its baseline a fifth of the font size above the
// box's bottom, the font size the box height, horizontally scaled (1 to
// 1000 percent) so the run covers the word, or reaches the next word's
// left edge with one trailing blank when a gap of at most the word box's
// height follows within the line (a wider gap, such as a column gap or a
// leader, ends the run at the word). A run never holds a single code: a
// one-code word that does not reach over gets its blank inside its own box.
// Words whose text trims to nothing, whose box has no height, or whose run
// would have no width give no run. dpi ≤ 0 (or NaN) counts as 300. All
// arithmetic is f32.
//
// The content templates write every number with exactly two decimals,
// rounded to nearest with ties to even (a non-finite number, which no sane
// box gives, is written as 0.00 so the stream stays readable). Pure
// functions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/word.h"

namespace core {

struct TextRun {
  std::string text;  // UTF-8, trimmed, maybe with one trailing blank
  float x = 0;       // points from the page's left edge
  float y = 0;       // baseline, points from the page's bottom edge
  float size = 0;    // font size in points
  float hscale = 0;  // horizontal scaling in percent

  friend bool operator==(const TextRun&, const TextRun&) = default;
};

// Points per pixel: 72 / dpi, or 0.24 when dpi is not positive.
float points_per_pixel(float dpi);

std::vector<TextRun> layout_text_runs(const std::vector<Word>& words, float dpi, float page_height);

// The UTF-16 code units of UTF-8 text, four upper-case hex digits each.
// Invalid UTF-8 sequences count as U+FFFD.
std::string utf16_hex(std::string_view text);

// A number with exactly two decimals, ties to even.
std::string format_2(float v);

// The matrix a b c d e f that maps the image's unit square onto a page of
// pw × ph points with quarter_turns (0 to 3, taken modulo 4) clockwise.
std::array<float, 6> image_matrix(uint32_t quarter_turns, float pw, float ph);

// "q\n{a} {b} {c} {d} {e} {f} cm\n/Im0 Do\nQ\n".
std::string image_content(uint32_t quarter_turns, float pw, float ph);

// "BT\n3 Tr\n", one block per run, "ET\n"; empty when there are no runs.
std::string text_content(const std::vector<TextRun>& runs);

}  // namespace core
