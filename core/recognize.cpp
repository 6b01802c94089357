/*
 * Runs the OCR engine over a grey image and turns its recognized lines into boxed words, stopping
 * at the first failing engine step. The words are drawn from LineWords, which splits lines at
 * spaces and table rules, and word_from_chars trims and boxes each piece. read_zeros_among_numbers
 * then corrects letters o among numbers. map_rect and map_words_to_page carry boxes through an
 * Affine into page coordinates.
 */
#include "core/recognize.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ocr_error.h"
#include "lumo/preprocess.h"
#include "support/text.h"

namespace core {

namespace {

// A table's vertical rule, which the engine reads as a bar.
constexpr char kRuleText = '|';
constexpr char32_t kRule = kRuleText;

// Digits with the marks that numbers carry, and at least one digit.
bool is_number(const std::string& text) {
  bool digit = false;
  for (const char c : text) {
    // Only ASCII digits and the marks , . % $ - + are allowed, so "1,000" and "-5%" pass while "-"
    // alone or "12a" does not.
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != ',' && c != '.' && c != '%' && c != '$' && c != '-' && c != '+') {
      return false;
    }
  }
  return digit;
}

}  // namespace

Result<std::vector<Word>> recognize(const lumo::OcrEngine& engine, std::span<const uint8_t> data,
                                    uint32_t width, uint32_t height) {
  auto input = lumo::ImageInput::from_bytes(data, width, height);
  // An input error is wrapped as Error::Ocr directly, while engine errors go through ocr_error.
  if (!input) return support::err(Error(Error::Ocr{input.error()}));
  auto prepared = engine.prepare_image(*input);
  if (!prepared) return support::err(ocr_error(prepared.error()));
  auto boxes = engine.detect_words(*prepared);
  if (!boxes) return support::err(ocr_error(boxes.error()));
  const std::vector<lumo::DetectedLine> lines = engine.find_lines(*boxes);
  auto recognized = engine.recognize_lines(*prepared, lines);
  if (!recognized) return support::err(ocr_error(recognized.error()));
  std::vector<Word> words = collect_words(split_line_words(*recognized));
  // Runs after every word is collected, since each decision looks at the words on either side.
  read_zeros_among_numbers(words);
  return words;
}

void read_zeros_among_numbers(std::vector<Word>& words) {
  const auto is_o = [](const Word& w) { return w.text == "o" || w.text == "O"; };
  // A table's rules, read as bars, lie between the cells.
  const auto is_rule = [](const Word& w) { return w.text.find_first_not_of(kRuleText) == std::string::npos; };
  std::size_t i = 0;
  while (i < words.size()) {
    if (!is_o(words[i]) && !is_rule(words[i])) {
      ++i;
      continue;
    }
    // A run of o's and rules on one line, and the words on either side.
    std::size_t end = i;
    bool any_o = false;
    // The run stops at a line change or at a word that is neither an o nor a rule.
    while (end < words.size() && words[end].line == words[i].line &&
           (is_o(words[end]) || is_rule(words[end]))) {
      any_o = any_o || is_o(words[end]);
      ++end;
    }
    const bool before = i > 0 && words[i - 1].line == words[i].line;
    const bool after = end < words.size() && words[end].line == words[i].line;
    // Every neighbour on the run's line must be a number, and at least one must exist. So "12 o |
    // 4.5" becomes "12 0 | 4.5", while a lone "o" on its line, or one after "to", stays.
    if (any_o && (before || after) && (!before || is_number(words[i - 1].text)) &&
        (!after || is_number(words[end].text))) {
      for (std::size_t k = i; k < end; ++k)
        if (is_o(words[k])) words[k].text = "0";
    }
    i = end;
  }
}

std::optional<Word> word_from_chars(std::span<const lumo::RecognizedChar> chars) {
  size_t begin = 0;
  size_t end = chars.size();
  while (begin < end && support::is_white_space(chars[begin].ch)) ++begin;
  while (end > begin && support::is_white_space(chars[end - 1].ch)) --end;
  if (begin == end) return std::nullopt;

  Word word;
  for (size_t i = begin; i < end; ++i) support::utf8_append(word.text, chars[i].ch);
  // The box spans every char of the span, including the trimmed white space; front() is reached
  // only for a non-empty span.
  imageproc::PixelRect box = chars.front().rect;
  for (const lumo::RecognizedChar& c : chars) {
    box.left = std::min(box.left, c.rect.left);
    box.top = std::min(box.top, c.rect.top);
    box.right = std::max(box.right, c.rect.right);
    box.bottom = std::max(box.bottom, c.rect.bottom);
  }
  // The differences wrap in i32 as the engine's own arithmetic would.
  const auto diff = [](int32_t hi, int32_t lo) {
    // Going through uint32 makes the wrap defined: right = INT32_MAX and left = −1 give INT32_MIN
    // rather than undefined overflow.
    return static_cast<int32_t>(static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo));
  };
  word.rect = WordBox{float(box.left), float(box.top), float(diff(box.right, box.left)),
                      float(diff(box.bottom, box.top))};
  return word;
}

std::optional<Word> LineWords::next() {
  // line_ and char_ keep the position between calls, so each call resumes after the last word it
  // returned.
  while (line_ < lines_.size()) {
    const std::optional<lumo::RecognizedLine>& line = lines_[line_];
    // Absent lines are skipped but still counted, so Word::line stays the index into lines_.
    if (!line) {
      ++line_;
      char_ = 0;
      continue;
    }
    const std::vector<lumo::RecognizedChar>& chars = line->chars;
    while (char_ < chars.size()) {
      while (char_ < chars.size() && chars[char_].ch == U' ') ++char_;
      const size_t start = char_;
      if (char_ < chars.size() && chars[char_].ch == kRule) {
        while (char_ < chars.size() && chars[char_].ch == kRule) ++char_;
      } else {
        while (char_ < chars.size() && chars[char_].ch != U' ') ++char_;
        // Bars that end a run are a table's rule read beside the word.
        size_t end = char_;
        while (end > start && chars[end - 1].ch == kRule) --end;
        // For "12||" the word ends after "12", leaving the bars to be read next as a word of their
        // own.
        if (end > start) char_ = end;
      }
      if (char_ > start) {
        std::optional<Word> word =
            word_from_chars(std::span<const lumo::RecognizedChar>(chars).subspan(start, char_ - start));
        // A piece made only of white space other than ' ' gives no word, and the scan goes on.
        if (word) {
          word->line = static_cast<uint32_t>(line_);
          return word;
        }
      }
    }
    ++line_;
    char_ = 0;
  }
  return std::nullopt;
}

std::vector<Word> collect_words(LineWords words) {
  std::vector<Word> out;
  while (std::optional<Word> w = words.next()) out.push_back(std::move(*w));
  return out;
}

WordBox map_rect(const Affine& affine, const WordBox& box) {
  const float xs[4] = {box.x, box.x + box.width, box.x, box.x + box.width};
  const float ys[4] = {box.y, box.y, box.y + box.height, box.y + box.height};
  float min_x = std::numeric_limits<float>::infinity();
  float min_y = min_x;
  float max_x = -min_x;
  float max_y = -min_x;
  for (int i = 0; i < 4; ++i) {
    // fmin and fmax ignore a NaN operand.
    const float x = affine.apply_x(xs[i], ys[i]);
    const float y = affine.apply_y(xs[i], ys[i]);
    min_x = std::fmin(min_x, x);
    max_x = std::fmax(max_x, x);
    min_y = std::fmin(min_y, y);
    max_y = std::fmax(max_y, y);
  }
  // The result is the axis-aligned box around all four mapped corners, so a rotation makes it
  // larger than the word.
  return WordBox{min_x, min_y, max_x - min_x, max_y - min_y};
}

std::vector<Word> map_words_to_page(std::vector<Word> words, const Affine& affine) {
  // The words are taken by value, their boxes are replaced in place, and the vector is returned.
  for (Word& w : words) w.rect = map_rect(affine, w.rect);
  return words;
}

}  // namespace core
