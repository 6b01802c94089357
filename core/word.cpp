/*
 * group_lines splits the word list into runs of equal `line`, then stable-sorts each run by x
 * using an integer key that follows the IEEE total order. page_text joins the grouped words into
 * text, so both functions share the same line order.
 */
#include "core/word.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace core {
namespace {

// A key whose signed-integer order is the IEEE 754 total order of f.
int32_t total_order_key(float f) {
  const int32_t bits = std::bit_cast<int32_t>(f);
  // For negative floats, every bit but the sign is flipped, so more negative values get smaller
  // keys. For example, -0.0f (bits 0x80000000) becomes -1, just below +0.0f's 0.
  return bits < 0 ? int32_t(bits ^ 0x7fffffff) : bits;
}

void sort_by_x(WordLine& line) {
  std::stable_sort(line.begin(), line.end(), [](const Word* a, const Word* b) {
    return total_order_key(a->rect.x) < total_order_key(b->rect.x);
  });
}

}  // namespace

std::vector<WordLine> group_lines(const std::vector<Word>& words) {
  std::vector<WordLine> lines;
  for (size_t i = 0; i < words.size(); ++i) {
    // Only adjacent words are compared, so a line number that returns after another line opens a
    // new line.
    if (i == 0 || words[i].line != words[i - 1].line) lines.emplace_back();
    lines.back().push_back(&words[i]);
  }
  for (WordLine& line : lines) {
    if (line.size() >= 2) sort_by_x(line);
  }
  return lines;
}

std::string page_text(const std::vector<Word>& words) {
  std::string text;
  bool first_line = true;
  for (const WordLine& line : group_lines(words)) {
    if (!first_line) text += '\n';
    first_line = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (i > 0) text += ' ';
      text += line[i]->text;
    }
  }
  return text;
}

}  // namespace core
