// Kernel benchmarks on the layer shapes of the two built-in networks
// (detection at 1x3x1024x768, recognition at 20x3x48x500).
//
// "MAC/s" is multiply-accumulates per second. The thread count is the
// inference pool's: set MDLX_NUM_THREADS=1 for one thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "mdlx/kernels/gemm.h"
#include "mdlx/pool.h"

namespace {

using namespace mdlx::kernels;

std::vector<float> random_floats(std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

void set_macs(benchmark::State& state, double macs_per_iter) {
  state.counters["MAC/s"] = benchmark::Counter(macs_per_iter, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = static_cast<double>(mdlx::pool::thread_count());
}

// GEMM m x n x k, A packed (weights), B row-major (activations).
void BM_GemmPacked(benchmark::State& state) {
  std::size_t m = state.range(0), n = state.range(1), k = state.range(2);
  auto a = random_floats(m * k), b = random_floats(k * n), bias = random_floats(m);
  std::vector<float> c(m * n);
  PackedA pa = PackedA::pack(MatrixView::row_major(a.data(), k), m, k);
  Epilogue ep{BiasKind::PerRow, bias.data(), Activation::hard_swish(), 1.0f};
  for (auto _ : state) {
    sgemm(pa, MatrixView::row_major(b.data(), n), n, c.data(), n, ep);
    benchmark::ClobberMemory();
  }
  set_macs(state, double(m) * n * k);
}

void BM_GemmBlas(benchmark::State& state) {
  std::size_t m = state.range(0), n = state.range(1), k = state.range(2);
  auto a = random_floats(m * k), b = random_floats(k * n), bias = random_floats(m);
  std::vector<float> c(m * n);
  Epilogue ep{BiasKind::PerRow, bias.data(), Activation::hard_swish(), 1.0f};
  for (auto _ : state) {
    sgemm_blas(m, n, k, MatrixView::row_major(a.data(), k), MatrixView::row_major(b.data(), n), c.data(), n, ep);
    benchmark::ClobberMemory();
  }
  set_macs(state, double(m) * n * k);
}

void gemm_shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"m", "n", "k"});
  b->Args({240, 1500, 240});   // recognition 1x1 at 12x125, one image
  b->Args({480, 750, 480});    // recognition 1x1 at 6x125
  b->Args({192, 3072, 192});   // detection 1x1 at 64x48
  b->Args({384, 768, 384});    // detection 1x1 at 32x24
  b->Args({48, 49152, 48});    // detection 1x1 at 256x192
  b->Args({24, 49152, 864});   // detection 3x3 as im2col GEMM
  b->Args({1024, 1024, 1024});
  b->Unit(benchmark::kMicrosecond);
  b->UseRealTime();
}

BENCHMARK(BM_GemmPacked)->Apply(gemm_shapes);
BENCHMARK(BM_GemmBlas)->Apply(gemm_shapes);

}  // namespace

BENCHMARK_MAIN();
