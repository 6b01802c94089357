// Line finding and the empty-rectangle search on a synthetic dense page:
// 3,000 word boxes in two columns of 100 lines of 15 words, 300 dpi A4.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "lumo/layout_analysis.h"
#include "lumo/layout_analysis/empty_rects.h"

namespace {

// Fixed seed, so every call builds the same 3,000 boxes: 100 rows x 2 columns x 15 words. That is
// exactly the count reserved.
std::vector<imageproc::RotatedBox> dense_page() {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> width(20, 90), gap(10, 24), jitter(-1.5f, 1.5f), tilt(-0.01f, 0.01f);
  std::vector<imageproc::RotatedBox> words;
  words.reserve(3000);
  // Raster order, as detection hands them over. Each line is scaled to
  // 1,000 pixels, leaving a gutter of 150 between the columns.
  for (int row = 0; row < 100; ++row) {
    for (int col = 0; col < 2; ++col) {
      float w[15], g[15], total = 0;
      for (int k = 0; k < 15; ++k) {
        w[k] = width(rng);
        // The first word of a line has no gap before it, so 15 widths and 14 gaps make up total.
        g[k] = k ? gap(rng) : 0;
        total += w[k] + g[k];
      }
      // Scaling widths and gaps by 1000/total makes each line exactly 1,000 pixels long.
      const float scale = 1000.0f / total;
      // Column 0 spans 150 to 1150 and column 1 starts at 1300, leaving the 150-pixel gutter.
      float x = 150.0f + 1150.0f * col;
      for (int k = 0; k < 15; ++k) {
        x += g[k] * scale;
        const float a = tilt(rng);
        // Centre x is the middle of the word. Centre y steps 31 pixels per row with ±1.5 jitter.
        // The tilt angle is within ±0.01 radians, given as its sine and cosine. Height is 28 ±
        // 1.5.
        words.push_back(imageproc::RotatedBox{x + w[k] * scale / 2, 200.0f + 31.0f * row + jitter(rng),
                                              std::sin(a), std::cos(a), w[k] * scale, 28.0f + jitter(rng)});
        x += w[k] * scale;
      }
    }
  }
  return words;
}

void BM_FindLines(benchmark::State& state) {
  const std::vector<imageproc::RotatedBox> words = dense_page();
  for (auto _ : state) {
    std::vector<lumo::DetectedLine> lines = lumo::find_lines(words);
    benchmark::DoNotOptimize(lines.data());
  }
  // Called once more outside the timed loop, only to report how many lines were found.
  state.counters["lines"] = static_cast<double>(lumo::find_lines(words).size());
}
BENCHMARK(BM_FindLines)->Unit(benchmark::kMillisecond);

void BM_GroupWordsIntoLines(benchmark::State& state) {
  const std::vector<imageproc::RotatedBox> words = dense_page();
  for (auto _ : state) {
    std::vector<lumo::DetectedLine> lines = lumo::group_words_into_lines(words, {});
    benchmark::DoNotOptimize(lines.data());
  }
}
BENCHMARK(BM_GroupWordsIntoLines)->Unit(benchmark::kMillisecond);

void BM_FindColumnSeparators(benchmark::State& state) {
  const std::vector<imageproc::RotatedBox> words = dense_page();
  // The page rectangle grows from the first word's bounds by union, so words must not be empty.
  imageproc::FloatRect page = words[0].bounding_rect();
  std::vector<imageproc::PixelRect> obstacles;
  for (const imageproc::RotatedBox& w : words) {
    page = page.union_with(w.bounding_rect());
    obstacles.push_back(imageproc::PixelRect::from_float_rect(w.bounding_rect()));
  }
  // Limits and line grouping are computed once, so only find_column_separators is timed.
  const lumo::SeparatorLimits limits = lumo::separator_limits(words, lumo::group_words_into_lines(words, {}));
  for (auto _ : state) {
    std::vector<imageproc::PixelRect> seps = lumo::find_column_separators(
        imageproc::PixelRect::from_float_rect(page), obstacles, limits.min_width, limits.min_height);
    benchmark::DoNotOptimize(seps.data());
  }
  state.counters["min_width"] = limits.min_width;
  state.counters["min_height"] = limits.min_height;
}
BENCHMARK(BM_FindColumnSeparators)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
