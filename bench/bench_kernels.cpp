// Kernel benchmarks on the layer shapes of the two built-in networks
// (detection at 1x3x1024x768, recognition at 20x3x48x500).
//
// "MAC/s" is multiply-accumulates per second. The thread count is the
// inference pool's: set MDLX_NUM_THREADS=1 for one thread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <random>
#include <vector>

#include "mdlx/kernels/conv.h"
#include "mdlx/kernels/elementwise.h"
#include "mdlx/blas/gemm_blas.h"
#include "mdlx/kernels/gemm.h"
#include "mdlx/kernels/int8_pointwise.h"
#include "mdlx/kernels/pool2d.h"
#include "mdlx/kernels/resize.h"
#include "mdlx/pool.h"

namespace {

using namespace mdlx::kernels;

// Seeds the generator with the fixed value 7, so every call with the same n returns the same
// values in [-1, 1). Runs are repeatable, and the packed and BLAS GEMM benchmarks see identical
// data.
std::vector<float> random_floats(std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

void set_macs(benchmark::State& state, double macs_per_iter) {
  // kIsIterationInvariantRate multiplies the value by the iteration count and divides by elapsed
  // time, so a per-iteration MAC count is reported as MAC/s.
  state.counters["MAC/s"] = benchmark::Counter(macs_per_iter, benchmark::Counter::kIsIterationInvariantRate);
  // Records the pool's thread count beside each result, since MAC/s depends on it.
  state.counters["threads"] = static_cast<double>(mdlx::pool::thread_count());
}

// GEMM m x n x k, A packed (weights), B row-major (activations).
void BM_GemmPacked(benchmark::State& state) {
  std::size_t m = state.range(0), n = state.range(1), k = state.range(2);
  auto a = random_floats(m * k), b = random_floats(k * n), bias = random_floats(m);
  std::vector<float> c(m * n);
  // A is packed once, outside the timed loop, so only sgemm itself is measured. The row-major
  // view's leading dimension is k.
  PackedA pa = PackedA::pack(MatrixView::row_major(a.data(), k), m, k);
  // A per-row bias needs one value per row of the output, hence m values.
  Epilogue ep{BiasKind::PerRow, bias.data(), Activation::hard_swish(), 1.0f};
  for (auto _ : state) {
    sgemm(pa, MatrixView::row_major(b.data(), n), n, c.data(), n, ep);
    // Forces the writes to c to be treated as observable, so the compiler cannot drop the GEMM as
    // unused work.
    benchmark::ClobberMemory();
  }
  // One MAC per (row, column, k) triple. For example, 240 x 1500 x 240 gives 86,400,000 per
  // iteration.
  set_macs(state, double(m) * n * k);
}

// Same shapes, data, epilogue and MAC count as BM_GemmPacked, but A is passed as a plain row-major
// view on every call. The two results can therefore be compared directly.
void BM_GemmBlas(benchmark::State& state) {
  std::size_t m = state.range(0), n = state.range(1), k = state.range(2);
  auto a = random_floats(m * k), b = random_floats(k * n), bias = random_floats(m);
  std::vector<float> c(m * n);
  Epilogue ep{BiasKind::PerRow, bias.data(), Activation::hard_swish(), 1.0f};
  for (auto _ : state) {
    sgemm_blas(m, n, k, MatrixView::row_major(a.data(), k), MatrixView::row_major(b.data(), n), c.data(), n,
               ep);
    benchmark::ClobberMemory();
  }
  set_macs(state, double(m) * n * k);
}

// Shape list shared by both GEMM benchmarks.
void gemm_shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"m", "n", "k"});
  b->Args({240, 1500, 240});  // recognition 1x1 at 12x125, one image
  b->Args({480, 750, 480});   // recognition 1x1 at 6x125
  b->Args({192, 3072, 192});  // detection 1x1 at 64x48
  b->Args({384, 768, 384});   // detection 1x1 at 32x24
  b->Args({48, 49152, 48});   // detection 1x1 at 256x192
  // The 3x3 layer det_3x3_96to24_256x192 as a GEMM: k = 96 x 3 x 3 = 864 and n = 256 x 192 =
  // 49152.
  b->Args({24, 49152, 864});  // detection 3x3 as im2col GEMM
  // Square shape of about 1.07e9 MACs per iteration.
  b->Args({1024, 1024, 1024});
  b->Unit(benchmark::kMicrosecond);
  // Wall-clock time is used because the work runs on the inference pool. The main thread's CPU
  // time alone would miss the workers' time.
  b->UseRealTime();
}

BENCHMARK(BM_GemmPacked)->Apply(gemm_shapes);
BENCHMARK(BM_GemmBlas)->Apply(gemm_shapes);

// A convolution layer of one of the networks: name, N, Cin, H, W, Cout,
// kernel, stride (h, w), pad, groups.
struct ConvLayer {
  const char* name;
  // sh and sw are the vertical and horizontal strides. pad is applied to all four sides. groups
  // equal to cin marks a depthwise layer.
  std::size_t n, cin, h, w, cout, k, sh, sw, pad, groups;
};

const ConvLayer kConvLayers[] = {
    {"rec_1x1_240x240_12x125", 20, 240, 12, 125, 240, 1, 1, 1, 0, 1},
    {"rec_1x1_480x480_6x125", 20, 480, 6, 125, 480, 1, 1, 1, 0, 1},
    {"rec_1x1_480x480_3x125", 20, 480, 3, 125, 480, 1, 1, 1, 0, 1},
    {"rec_1x1_240to480_6x125", 20, 240, 6, 125, 480, 1, 1, 1, 0, 1},
    {"rec_1x1_128x128_12x250", 20, 128, 12, 250, 128, 1, 1, 1, 0, 1},
    {"rec_dw5x5_240_12x125", 20, 240, 12, 125, 240, 5, 1, 1, 2, 240},
    {"rec_dw5x5_s21_480_6x125", 20, 480, 6, 125, 480, 5, 2, 1, 2, 480},
    {"rec_dw3x3_128_12x250", 20, 128, 12, 250, 128, 3, 1, 1, 1, 128},
    {"rec_dw3x3_s12_128_12x250", 20, 128, 12, 250, 128, 3, 1, 2, 1, 128},
    {"rec_3x3_s2_rgb_48x500", 20, 3, 48, 500, 16, 3, 2, 2, 1, 1},
    // One line 1,000 columns wide, as the engine runs them.
    {"line_1x1_240x240_12x125", 1, 240, 12, 125, 240, 1, 1, 1, 0, 1},
    {"line_1x1_64x64_24x500", 1, 64, 24, 500, 64, 1, 1, 1, 0, 1},
    // The same line's large 1x1 convolutions, as BM_Int8Conv runs them.
    {"line_1x1_64x64_12x500", 1, 64, 12, 500, 64, 1, 1, 1, 0, 1},
    {"line_1x1_128x128_12x250", 1, 128, 12, 250, 128, 1, 1, 1, 0, 1},
    {"line_1x1_240x240_6x250", 1, 240, 6, 250, 240, 1, 1, 1, 0, 1},
    {"line_1x1_480x480_3x250", 1, 480, 3, 250, 480, 1, 1, 1, 0, 1},
    {"line_1x1_240to480_6x250", 1, 240, 6, 250, 480, 1, 1, 1, 0, 1},
    {"line_dw5x5_240_12x125", 1, 240, 12, 125, 240, 5, 1, 1, 2, 240},
    {"line_dw3x3_64_24x500", 1, 64, 24, 500, 64, 3, 1, 1, 1, 64},
    // The depthwise layers of a 700-pixel line, whose widths are not
    // multiples of 16.
    {"line_dw5x5_240_12x175", 1, 240, 12, 175, 240, 5, 1, 1, 2, 240},
    {"line_dw5x5_240_12x250", 1, 240, 12, 250, 240, 5, 1, 1, 2, 240},
    {"line_dw5x5_480_6x175", 1, 480, 6, 175, 480, 5, 1, 1, 2, 480},
    {"line_dw5x5_480_3x175", 1, 480, 3, 175, 480, 5, 1, 1, 2, 480},
    {"line_dw5x5_s21_240_12x175", 1, 240, 12, 175, 240, 5, 2, 1, 2, 240},
    {"line_dw5x5_s21_480_6x175", 1, 480, 6, 175, 480, 5, 2, 1, 2, 480},
    {"line_dw3x3_16_24x350", 1, 16, 24, 350, 16, 3, 1, 1, 1, 16},
    {"line_dw3x3_64_24x350", 1, 64, 24, 350, 64, 3, 1, 1, 1, 64},
    {"line_dw3x3_128_12x350", 1, 128, 12, 350, 128, 3, 1, 1, 1, 128},
    {"line_dw3x3_s21_64_24x350", 1, 64, 24, 350, 64, 3, 2, 1, 1, 64},
    {"line_dw3x3_s12_128_12x350", 1, 128, 12, 350, 128, 3, 1, 2, 1, 128},
    {"det_3x3_96to24_256x192", 1, 96, 256, 192, 24, 3, 1, 1, 1, 1},
    {"det_3x3_96to24_64x48", 1, 96, 64, 48, 24, 3, 1, 1, 1, 1},
    {"det_3x3_96to24_128x96", 1, 96, 128, 96, 24, 3, 1, 1, 1, 1},
    {"det_3x3_s2_rgb_1024x768", 1, 3, 1024, 768, 16, 3, 2, 2, 1, 1},
    {"det_1x1_192x192_64x48", 1, 192, 64, 48, 192, 1, 1, 1, 0, 1},
    {"det_1x1_384x384_32x24", 1, 384, 32, 24, 384, 1, 1, 1, 0, 1},
    {"det_1x1_48x48_256x192", 1, 48, 256, 192, 48, 1, 1, 1, 0, 1},
    {"det_1x1_16to32_512x384", 1, 16, 512, 384, 32, 1, 1, 1, 0, 1},
    {"det_dw5x5_192_64x48", 1, 192, 64, 48, 192, 5, 1, 1, 2, 192},
    {"det_dw3x3_16_512x384", 1, 16, 512, 384, 16, 3, 1, 1, 1, 16},
    {"det_dw3x3_s2_32_512x384", 1, 32, 512, 384, 32, 3, 2, 2, 1, 32},
};

void BM_Conv(benchmark::State& state, const ConvLayer& l, Isa isa) {
  Conv2dParams p;
  p.in_channels = l.cin;
  p.out_channels = l.cout;
  p.kernel_h = p.kernel_w = l.k;
  p.stride_h = l.sh;
  p.stride_w = l.sw;
  p.pad_top = p.pad_left = p.pad_bottom = p.pad_right = l.pad;
  p.groups = l.groups;
  // Each output channel holds cin/groups input channels of k x k weights. For a depthwise 5x5
  // layer with 240 channels that is 240 x 1 x 25 = 6000 weights.
  auto wt = random_floats(l.cout * (l.cin / l.groups) * l.k * l.k);
  auto bias = random_floats(l.cout);
  auto x = random_floats(l.n * l.cin * l.h * l.w);
  // The layer is created once, outside the timed loop, so weight preparation is not part of the
  // measured time.
  Conv2d conv = Conv2d::create(p, wt.data(), bias.data(), Activation::hard_swish());
  // Output height and width come from the parameters' own out_h/out_w, so y is sized for whatever
  // stride and padding give.
  std::size_t oh = p.out_h(l.h), ow = p.out_w(l.w);
  std::vector<float> y(l.n * l.cout * oh * ow);
  for (auto _ : state) {
    conv.run(x.data(), l.n, l.h, l.w, y.data(), isa);
    benchmark::ClobberMemory();
  }
  // Each output element costs (cin/groups) x k x k MACs. That is 25 for a depthwise 5x5 layer.
  set_macs(state, double(l.n) * l.cout * oh * ow * (l.cin / l.groups) * l.k * l.k);
}

// Runs during static initialisation, before BENCHMARK_MAIN's main, registering each layer twice:
// once with native_isa() and once with Isa::Portable. The layer is bound by reference, which stays
// valid because kConvLayers has static storage.
const bool kConvRegistered = [] {
  for (const ConvLayer& l : kConvLayers) {
    benchmark::RegisterBenchmark((std::string("BM_Conv/") + l.name).c_str(), BM_Conv, l, native_isa())
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_ConvPortable/") + l.name).c_str(), BM_Conv, l,
                                 Isa::Portable)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  // The bool exists only so that the lambda runs at initialisation.
  return true;
}();

// The int8 dynamically quantised form of the line's 1x1 convolutions
// (QuantizedConv): the time includes the range and quantisation of the
// input, bias and HardSwish as in BM_Conv.
const ConvLayer kInt8Layers[] = {
    {"line_1x1_64x64_12x500", 1, 64, 12, 500, 64, 1, 1, 1, 0, 1},
    {"line_1x1_128x128_12x250", 1, 128, 12, 250, 128, 1, 1, 1, 0, 1},
    {"line_1x1_240x240_6x250", 1, 240, 6, 250, 240, 1, 1, 1, 0, 1},
    {"line_1x1_480x480_3x250", 1, 480, 3, 250, 480, 1, 1, 1, 0, 1},
    {"line_1x1_240to480_6x250", 1, 240, 6, 250, 480, 1, 1, 1, 0, 1},
    {"line_1x1_240x240_12x125", 1, 240, 12, 125, 240, 1, 1, 1, 0, 1},
    {"rec_1x1_480x480_6x125", 20, 480, 6, 125, 480, 1, 1, 1, 0, 1},
};

// Only pointwise layers are handled, so the weights are cout x cin and the spatial map is passed
// flattened.
void BM_Int8Conv(benchmark::State& state, const ConvLayer& l, Isa isa, Activation act, bool vnni) {
  std::mt19937 rng(7);
  // Weights are drawn from [-127, 127], so -128 never appears.
  std::uniform_int_distribution<int> d(-127, 127);
  std::vector<std::int8_t> wt(l.cout * l.cin);
  for (auto& w : wt) w = static_cast<std::int8_t>(d(rng));
  // One scale per output channel, all equal to 0.01.
  std::vector<float> scales(l.cout, 0.01f);
  auto bias = random_floats(l.cout);
  auto x = random_floats(l.n * l.cin * l.h * l.w);
  const Int8Pointwise conv = Int8Pointwise::create(l.cout, l.cin, wt.data(), scales.data(), bias.data(), act);
  std::vector<float> y(l.n * l.cout * l.h * l.w);
  for (auto _ : state) {
    // h x w is passed as a single pixel count, and the output has the same number of pixels per
    // channel as the input.
    conv.run(x.data(), l.n, l.h * l.w, y.data(), isa, vnni);
    benchmark::ClobberMemory();
  }
  // For line_1x1_64x64_12x500 this is 1 x 64 x 6000 x 64 = 24,576,000 MACs per iteration.
  set_macs(state, double(l.n) * l.cout * l.h * l.w * l.cin);
}

// Four variants per layer separate the costs: HardSwish with VNNI, no activation, without VNNI,
// and the portable path.
const bool kInt8Registered = [] {
  for (const ConvLayer& l : kInt8Layers) {
    benchmark::RegisterBenchmark((std::string("BM_Int8Conv/") + l.name).c_str(), BM_Int8Conv, l, native_isa(),
                                 Activation::hard_swish(), true)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_Int8ConvNoAct/") + l.name).c_str(), BM_Int8Conv, l,
                                 native_isa(), Activation::none(), true)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_Int8ConvNoVnni/") + l.name).c_str(), BM_Int8Conv, l,
                                 native_isa(), Activation::hard_swish(), false)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_Int8ConvPortable/") + l.name).c_str(), BM_Int8Conv, l,
                                 Isa::Portable, Activation::hard_swish(), true)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  return true;
}();

// The detection head's upsampling: 2x2 stride-2 transposed convolutions.
void BM_ConvTranspose(benchmark::State& state) {
  ConvTranspose2dParams p;
  p.in_channels = static_cast<std::size_t>(state.range(0));
  p.out_channels = static_cast<std::size_t>(state.range(1));
  const std::size_t h = static_cast<std::size_t>(state.range(2)),
                    w = static_cast<std::size_t>(state.range(3));
  // Only kernel size and stride are set. Padding keeps whatever ConvTranspose2dParams defaults to.
  p.kernel_h = p.kernel_w = 2;
  p.stride_h = p.stride_w = 2;
  // A 2x2 kernel gives four weights per input and output channel pair.
  auto wt = random_floats(p.in_channels * p.out_channels * 4);
  auto bias = random_floats(p.out_channels);
  auto x = random_floats(p.in_channels * h * w);
  ConvTranspose2d conv = ConvTranspose2d::create(p, wt.data(), bias.data(), Activation::relu());
  std::vector<float> y(p.out_channels * p.out_h(h) * p.out_w(w));
  for (auto _ : state) {
    conv.run(x.data(), 1, h, w, y.data());
    benchmark::ClobberMemory();
  }
  // Each input pixel feeds four outputs per output channel. For 24, 24, 256, 192 that is 24 x 24 x
  // 4 x 49152 = 113,246,208 MACs.
  set_macs(state, double(p.in_channels) * p.out_channels * 4 * h * w);
}
BENCHMARK(BM_ConvTranspose)
    ->ArgNames({"cin", "cout", "h", "w"})
    ->Args({24, 24, 256, 192})
    ->Args({24, 1, 512, 384})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Element-wise and data-movement kernels; counters are elements per second.
void set_items(benchmark::State& state, double items) {
  // Same invariant-rate conversion as set_macs, reported as elements per second and without a
  // thread count.
  state.counters["elem/s"] = benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Sigmoid(benchmark::State& state) {
  // One 1024 x 768 detection map, 786,432 elements.
  std::size_t n = 1024 * 768;
  auto x = random_floats(n);
  std::vector<float> y(n);
  for (auto _ : state) activation_array(x.data(), y.data(), n, Activation::sigmoid());
  set_items(state, double(n));
}
BENCHMARK(BM_Sigmoid)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LogSoftmax97(benchmark::State& state) {
  // 20 lines of 62 steps each, 1240 rows of 97 scores.
  std::size_t rows = 20 * 62, cols = 97;  // recognition output
  auto x = random_floats(rows * cols);
  std::vector<float> y(rows * cols);
  for (auto _ : state) log_softmax_rows(x.data(), y.data(), rows, cols);
  set_items(state, double(rows * cols));
}
BENCHMARK(BM_LogSoftmax97)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MaxPool3x3_1024x768(benchmark::State& state) {
  auto x = random_floats(1024 * 768);
  std::vector<float> y(1024 * 768);
  Pool2dParams p;
  p.kernel_h = p.kernel_w = 3;
  p.pad_top = p.pad_left = p.pad_bottom = p.pad_right = 1;
  // One image with one channel. The output size is passed explicitly as 1024 x 768, matching the
  // input for a 3x3 window with padding 1.
  for (auto _ : state) max_pool2d(x.data(), 1, 1024, 768, p, 1024, 768, y.data());
  set_items(state, 1024.0 * 768);
}
BENCHMARK(BM_MaxPool3x3_1024x768)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ResizeLinear(benchmark::State& state) {
  std::size_t in_h = 1700, in_w = 1300;  // a page scaled to the detection input
  auto x = random_floats(in_h * in_w);
  std::vector<float> y(1024 * 768);
  for (auto _ : state)
    resize_linear(x.data(), 1, in_h, in_w, y.data(), 1024, 768, 1024.0f / in_h, 768.0f / in_w,
                  CoordinateMode::HalfPixel);
  set_items(state, 1024.0 * 768);
}
BENCHMARK(BM_ResizeLinear)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Supplies main. It parses benchmark flags and runs both the macro-registered benchmarks and those
// registered at initialisation.
BENCHMARK_MAIN();
