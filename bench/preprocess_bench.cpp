// Page preprocessing against the engine's time for the same page.
//
//   preprocess_bench [benchmark flags] -- PAGE.jpg
//     BM_SkewAndRotate: estimate_skew plus rotate_gray by the found angle on
//       the page (a 2480 × 3508 scan at 300 dpi);
//     BM_DetectOrientation: detect_orientation through the engine;
//     BM_Recognize: recognize of the page itself, the engine's time.
//   preprocess_bench --skew PAGE.jpg...
//     prints "NAME ANGLE" per page, the angle estimate_skew finds.
//   preprocess_bench --orientation PAGE.jpg...
//     prints "NAME T0 T1 T2 T3": the turns detect_orientation finds for the
//     page turned clockwise by 0, 1, 2 and 3 quarter turns (right: 0 3 2 1).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/grey_image.h"
#include "core/model_source.h"
#include "core/preprocess/deskew.h"
#include "core/preprocess/orientation.h"
#include "core/preprocess/quarter_turns.h"
#include "core/recognize.h"
#include "models/embedded_models.h"

namespace {

// Filled by load before any benchmark or mode uses it. page_view reads it each time.
scanlet::testing::GreyImage g_page;

imageproc::ImageView8 page_view() {
  // One channel, with the row stride equal to the width: rows are packed with no padding.
  return imageproc::ImageView8{g_page.pixels.data(), g_page.width, g_page.height, 1, g_page.width};
}

const lumo::OcrEngine& engine() {
  // A function-local static loads the networks only on first use, so --skew never loads them. A
  // load failure ends the process with status 1.
  static lumo::OcrEngine e = [] {
    auto r = core::load_engine(core::ModelSource(core::ModelSource::Embedded{
        scanlet::models::detection_model_bytes(), scanlet::models::recognition_model_bytes()}));
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      std::exit(1);
    }
    return std::move(r).value();
  }();
  return e;
}

void BM_SkewAndRotate(benchmark::State& state) {
  float angle = 0;
  for (auto _ : state) {
    angle = core::estimate_skew(page_view());
    // Rotates by the negated estimate to undo the skew. The last angle found is reported as a
    // counter.
    core::Rotated r = core::rotate_gray(page_view(), -angle);
    benchmark::DoNotOptimize(r.image.pixels.data());
  }
  state.counters["angle"] = angle;
}

void BM_EstimateSkew(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::estimate_skew(page_view()));
}

void BM_RotateGray(benchmark::State& state) {
  for (auto _ : state) {
    // A fixed 0.7 angle times rotation apart from estimation.
    core::Rotated r = core::rotate_gray(page_view(), 0.7f);
    benchmark::DoNotOptimize(r.image.pixels.data());
  }
}

void BM_DetectOrientation(benchmark::State& state) {
  // Built once, outside the loop, so only detection is timed.
  const core::EngineRecognizer recognizer(engine());
  for (auto _ : state) {
    auto turns = core::detect_orientation(page_view(), recognizer);
    // Marks the run as failed rather than reporting a time for failed work.
    if (!turns) state.SkipWithError(turns.error().message().c_str());
  }
}

void BM_Recognize(benchmark::State& state) {
  for (auto _ : state) {
    auto words = core::recognize(engine(), g_page.pixels, g_page.width, g_page.height);
    if (!words) state.SkipWithError(words.error().message().c_str());
  }
}

BENCHMARK(BM_SkewAndRotate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateSkew)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateGray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectOrientation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Recognize)->Unit(benchmark::kMillisecond);

// Replaces g_page with the decoded page. Errors go to standard error.
bool load(const char* path) {
  auto page = scanlet::testing::read_grey_image(path);
  if (!page) {
    std::fprintf(stderr, "%s: %s\n", path, page.error().message().c_str());
    return false;
  }
  g_page = std::move(page).value();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--skew") == 0) {
    for (int i = 2; i < argc; ++i) {
      if (!load(argv[i])) return 1;
      std::printf("%s %.3f\n", argv[i], double(core::estimate_skew(page_view())));
    }
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--orientation") == 0) {
    const core::EngineRecognizer recognizer(engine());
    for (int i = 2; i < argc; ++i) {
      if (!load(argv[i])) return 1;
      std::printf("%s", argv[i]);
      // The page is turned by k quarter turns before detection, for k = 0 to 3.
      for (uint8_t k = 0; k < 4; ++k) {
        const imageproc::Image8 scan = core::turn_gray(page_view(), k);
        auto turns = core::detect_orientation(scan.view(), recognizer);
        if (!turns) {
          std::fprintf(stderr, "%s\n", turns.error().message().c_str());
          return 1;
        }
        std::printf(" %d", int(*turns));
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    return 0;
  }
  // Without a break, the last "--" wins. If there is none, split stays argc and the usage message
  // follows.
  int split = argc;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) split = i;
  }
  // A page path must follow "--".
  if (split + 1 >= argc) {
    std::fprintf(stderr, "usage: preprocess_bench [benchmark flags] -- PAGE\n");
    return 2;
  }
  if (!load(argv[split + 1])) return 1;
  // The library sees only the arguments before "--", so the page path is never parsed as a
  // benchmark flag.
  int bench_argc = split;
  benchmark::Initialize(&bench_argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
