#include "core/word.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace core {
namespace {

// A key whose signed-integer order is the IEEE 754 total order of f.
int32_t total_order_key(float f) {
  const int32_t bits = std::bit_cast<int32_t>(f);
  return bits < 0 ? int32_t(bits ^ 0x7fffffff) : bits;
}

float top(const Word& w) { return w.rect.y; }
float bottom(const Word& w) { return w.rect.y + w.rect.height; }

// fmin and fmax ignore a NaN operand.
bool joins(const Word& u, const Word& w) {
  const float overlap = std::fmin(bottom(u), bottom(w)) - std::fmax(top(u), top(w));
  const float h = std::fmin(u.rect.height, w.rect.height);
  // Comparisons with NaN are false, so a NaN overlap or ratio never joins.
  return overlap > 0.0f && h > 0.0f && overlap / h >= 0.5f;
}

void sort_by_x(WordLine& line) {
  std::stable_sort(line.begin(), line.end(), [](const Word* a, const Word* b) {
    return total_order_key(a->rect.x) < total_order_key(b->rect.x);
  });
}

}  // namespace

std::vector<WordLine> group_lines(const std::vector<Word>& words) {
  struct Keyed {
    int32_t cy;
    int32_t x;
    const Word* word;
  };
  std::vector<Keyed> sorted;
  sorted.reserve(words.size());
  for (const Word& w : words) {
    sorted.push_back({total_order_key(w.rect.y + 0.5f * w.rect.height), total_order_key(w.rect.x),
                      &w});
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const Keyed& a, const Keyed& b) {
    return a.cy != b.cy ? a.cy < b.cy : a.x < b.x;
  });

  std::vector<WordLine> lines;
  for (const Keyed& k : sorted) {
    const Word& w = *k.word;
    bool joined = false;
    if (!lines.empty()) {
      WordLine& last = lines.back();
      joined = std::any_of(last.begin(), last.end(), [&](const Word* u) { return joins(*u, w); });
      if (joined) last.push_back(&w);
    }
    if (!joined) lines.push_back(WordLine{&w});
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
