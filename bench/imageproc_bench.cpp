// Geometry and raster routines on page-sized inputs: contour tracing of a
// 1024 × 768 detection mask with about 3,000 word blobs, the per-contour
// box fitting the engine does after it, resampling and quarter turns of a
// 300 dpi A4 grey page.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "imageproc/contours.h"
#include "imageproc/min_area_rect.h"
#include "imageproc/resize.h"
#include "imageproc/rotate.h"
#include "imageproc/simplify.h"

namespace {

constexpr size_t kW = 1024, kH = 768;

// 60 rows of 50 word blobs (14 × 7 pixels with ragged ends and a few
// holes), a little jitter in place: 3,000 regions.
const std::vector<uint8_t>& word_mask() {
  static const std::vector<uint8_t> mask = [] {
    std::vector<uint8_t> m(kW * kH, 0);
    std::mt19937 rng(11);
    for (size_t row = 0; row < 60; ++row) {
      for (size_t col = 0; col < 50; ++col) {
        const size_t x0 = 3 + col * 20 + rng() % 3, y0 = 2 + row * 12 + rng() % 3;
        const size_t w = 10 + rng() % 6, h = 6 + rng() % 3;
        for (size_t y = y0; y < y0 + h; ++y) {
          const size_t cut_l = rng() % 2, cut_r = rng() % 2;
          for (size_t x = x0 + cut_l; x < x0 + w - cut_r; ++x) m[y * kW + x] = 1;
        }
        if (rng() % 4 == 0) m[(y0 + h / 2) * kW + x0 + w / 2] = 0;  // a hole
      }
    }
    return m;
  }();
  return mask;
}

void BM_FindOuterContours(benchmark::State& state) {
  const auto& mask = word_mask();
  size_t n = 0;
  for (auto _ : state) {
    const imageproc::Contours c = imageproc::find_outer_contours(mask, kW, kH);
    n = c.size();
    benchmark::DoNotOptimize(c.points.data());
  }
  state.counters["contours"] = double(n);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kW * kH));
}
BENCHMARK(BM_FindOuterContours)->Unit(benchmark::kMicrosecond);

// The same with a tracer reused from page to page: no fresh memory.
void BM_ContourTracerReused(benchmark::State& state) {
  const auto& mask = word_mask();
  imageproc::ContourTracer tracer;
  for (auto _ : state) {
    const imageproc::Contours& c = tracer.trace(mask, kW, kH);
    benchmark::DoNotOptimize(c.points.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kW * kH));
}
BENCHMARK(BM_ContourTracerReused)->Unit(benchmark::kMicrosecond);

void BM_ContoursToBoxes(benchmark::State& state) {
  const imageproc::Contours c = imageproc::find_outer_contours(word_mask(), kW, kH);
  std::vector<imageproc::PointF> pts;
  for (auto _ : state) {
    size_t kept = 0;
    for (size_t i = 0; i < c.size(); ++i) {
      pts.clear();
      for (const auto& p : c[i]) pts.push_back({float(p.x), float(p.y)});
      const auto simple = imageproc::simplify_polyline(pts, 2.0f);
      kept += imageproc::min_area_rect(simple).has_value();
    }
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_ContoursToBoxes)->Unit(benchmark::kMicrosecond);

const imageproc::Image8& a4_page() {
  static const imageproc::Image8 page = [] {
    imageproc::Image8 im{2480, 3508, 1, std::vector<uint8_t>(size_t(2480) * 3508)};
    std::mt19937 rng(3);
    for (auto& v : im.pixels) v = uint8_t(200 + rng() % 56);
    return im;
  }();
  return page;
}

void BM_Resample(benchmark::State& state) {
  const auto filter =
      state.range(0) ? imageproc::ResampleFilter::Lanczos3 : imageproc::ResampleFilter::Triangle;
  const uint32_t w = uint32_t(state.range(1));
  const auto& page = a4_page();
  const uint32_t h = uint32_t(uint64_t(page.height) * w / page.width);
  for (auto _ : state) {
    auto r = imageproc::resample(page.view(), w, h, filter);
    benchmark::DoNotOptimize(r->pixels.data());
  }
}
// Triangle to the 600-pixel skew copy; Lanczos-3 to 150 dpi.
BENCHMARK(BM_Resample)->Args({0, 600})->Args({1, 1240})->Unit(benchmark::kMillisecond);

void BM_RotateQuarter(benchmark::State& state) {
  const auto& page = a4_page();
  const auto turns = imageproc::QuarterTurns(state.range(0));
  for (auto _ : state) {
    auto r = imageproc::rotate_quarter(page.view(), turns);
    benchmark::DoNotOptimize(r.pixels.data());
  }
}
BENCHMARK(BM_RotateQuarter)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
