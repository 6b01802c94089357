// The word record every stage after recognition works on, and the reading
// lines made of a page's words.
//
// A Word's text is owned UTF-8, never empty, never beginning or ending with
// white space. Its box is axis-aligned, in pixels, origin top-left, y down:
// whole numbers in the processed image when the engine made it, any values
// after it was mapped onto the page.
//
// A word's `line` says which of the engine's lines, counted in reading
// order, it was read in; the engine's lines already follow columns and
// blocks, which no regrouping by position can recover on a skewed page.
//
// group_lines keeps those lines: each run of consecutive words with the
// same `line` is one line, in list order, its words ordered by x (stable,
// in the IEEE 754 total order, so NaNs and signed zeros have a fixed
// place). The lines borrow the caller's words and must not outlive the
// list.
// page_text writes each line's words joined by one blank and the lines
// joined by "\n", with no trailing line feed. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace core {

struct WordBox {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  friend bool operator==(const WordBox&, const WordBox&) = default;
};

struct Word {
  std::string text;
  WordBox rect;
  std::uint32_t line = 0;

  friend bool operator==(const Word&, const Word&) = default;
};

using WordLine = std::vector<const Word*>;

std::vector<WordLine> group_lines(const std::vector<Word>& words);

std::string page_text(const std::vector<Word>& words);

}  // namespace core
