// The int8 dynamically quantised 1x1 convolution: the kernel against a
// scalar model of the ONNX chain and across its code paths, and the
// optimiser's fusion of DynamicQuantizeLinear -> ConvInteger -> Cast -> Mul
// into QuantizedConv against the same graph run unfused (mode 2).
//
// Up to the activation the fused result is exact: the quantised bytes, the
// integer sums and each f32 step (the scale product, the multiply, the
// separate bias add) are the chain's own operations in the same order. So
// graphs without an activation, or with Relu / Clip (which only compare),
// must agree exactly; the other activations and the post affine step are
// the f32 GEMM's SIMD write-out against the standalone operators, which
// differ by rounding (fused multiply-adds, the exp approximation), so
// those compare within a few ulp (relative 1e-6, absolute 1e-6).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "mdlx/kernels/int8_pointwise.h"
#include "mdlx/kernels/quantize.h"
#include "mdlx/ops/activations.h"
#include "mdlx/ops/add.h"
#include "mdlx/ops/arithmetic.h"
#include "mdlx/ops/cast.h"
#include "mdlx/ops/clip.h"
#include "mdlx/ops/conv_integer.h"
#include "mdlx/ops/dynamic_quantize_linear.h"
#include "mdlx/ops/quantized_conv.h"
#include "mdlx/optimize/optimize.h"
#include "mdlx/pool.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using kernels::Activation;
using kernels::Isa;
using OptId = std::optional<NodeId>;

// Fixed seed, fixed output: build() draws its weights with seed 21 on each call, so the two graphs
// compare() builds hold identical constants. The range stops at -127, so -128 never appears.
std::vector<std::int8_t> random_weights(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-127, 127);
  std::vector<std::int8_t> v(n);
  for (auto& w : v) w = static_cast<std::int8_t>(d(rng));
  return v;
}

// Draws uniformly from [lo, hi). Like random_weights, one seed always gives the same vector, which
// keeps the reference and every path on the same data.
std::vector<float> random_floats(std::size_t n, unsigned seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

enum class Input { Mixed, Zero, Negative, Positive, WithNaN, Halves };

// Zero gives an all-zero tensor, Negative only values in [-3, -0.5), Positive values in [0, 5),
// and Mixed spans zero in [-2, 3).
std::vector<float> make_input(Input kind, std::size_t n, unsigned seed) {
  switch (kind) {
    case Input::Zero: return std::vector<float>(n, 0.0f);
    case Input::Negative: return random_floats(n, seed, -3.0f, -0.5f);
    case Input::Positive: return random_floats(n, seed, 0.0f, 5.0f);
    case Input::WithNaN: {
      // The range skips NaN; quantised, NaN becomes 0 (the zero point's
      // distance below it), as QuantizeLinear has it.
      std::vector<float> v = random_floats(n, seed, -2.0f, 3.0f);
      // Every seventh element, starting at index 0, so any non-empty vector holds at least one
      // NaN.
      for (std::size_t i = 0; i < n; i += 7) v[i] = NAN;
      return v;
    }
    case Input::Halves: {
      // Values whose quotient by the scale lies on or next to a half,
      // where rounding a product by the reciprocal could go the other way.
      std::vector<float> v(n, -1.0f);
      // Together with v[0] = -1 this fixes the span [-1, 1.55]. Every later value is clamped into
      // it, so the scale and zero point taken from these two values also hold for the whole
      // vector.
      if (n > 1) v[1] = 1.55f;
      const kernels::DynamicQuant dq =
          kernels::dynamic_quant(kernels::quant_range(v.data(), std::min<std::size_t>(n, 2)));
      for (std::size_t i = 2; i < n; ++i) {
        // A quotient that lies exactly on a half. For example, with i = 7 and a zero point of 100,
        // t = 7 - 100 + 0.5 = -92.5, and x = -92.5 * scale.
        const float t = static_cast<float>(static_cast<int>(i % 255) - dq.zero_point) + 0.5f;
        float x = t * dq.scale;
        // One residue class in three is nudged up by one float and one is nudged down, so ties and
        // their two neighbours all occur.
        if (i % 3 == 1) x = std::nextafter(x, 2.0f);
        if (i % 3 == 2) x = std::nextafter(x, -2.0f);
        v[i] = std::clamp(x, -1.0f, 1.55f);
      }
      return v;
    }
    case Input::Mixed: break;
  }
  // Mixed and any kind not handled above land here.
  return random_floats(n, seed, -2.0f, 3.0f);
}

// The chain, one scalar step at a time.
std::vector<float> reference(const std::vector<float>& x, std::size_t batch, std::size_t k, std::size_t n,
                             const std::vector<std::int8_t>& w, std::size_t m, const std::vector<float>& ws,
                             const std::vector<float>* bias, const Activation& act) {
  // One scale and zero point for the whole tensor, across the batch as well. This is dynamic
  // per-tensor quantisation, as DynamicQuantizeLinear does it.
  const kernels::DynamicQuant dq = kernels::dynamic_quant(kernels::quant_range(x.data(), x.size()));
  // The quotient bounds are shifted by the zero point, so that adding the zero point back keeps
  // each byte within 0..255.
  const float lo = static_cast<float>(0 - dq.zero_point), hi = static_cast<float>(255 - dq.zero_point);
  std::vector<std::int32_t> q(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    q[i] = kernels::quantize_one<std::uint8_t>(x[i] / dq.scale, lo, hi, dq.zero_point);
  std::vector<float> y(batch * m * n);
  for (std::size_t b = 0; b < batch; ++b)
    for (std::size_t o = 0; o < m; ++o) {
      // The two scales are multiplied first, in f32, as the graph's Mul(scale, ws) does. Only then
      // is that product applied to the integer sum.
      const float s = dq.scale * ws[o];
      for (std::size_t j = 0; j < n; ++j) {
        std::int32_t acc = 0;
        // x is laid out [batch][k][n] and w is [m][k]. Only the input's zero point is subtracted,
        // because the weights' zero point is taken to be 0.
        for (std::size_t c = 0; c < k; ++c) acc += (q[(b * k + c) * n + j] - dq.zero_point) * w[o * k + c];
        float v = static_cast<float>(acc);
        // The multiply and the bias add stay separate f32 steps. Merging them into one rounding
        // would break the exact comparisons below.
        v = v * s;
        if (bias) v = v + (*bias)[o];
        y[(b * m + o) * n + j] = act.apply(v);
      }
    }
  return y;
}

struct Shape5 {
  std::size_t batch, k, m, h, w;
};

// The pixel count N is h * w, for example 3 * 11 = 33 for the first shape.
const Shape5 kShapes[] = {
    {1, 5, 7, 3, 11},   // K not a multiple of 4, N = 33, M < 12
    {2, 16, 13, 4, 9},  // batch 2, M one past a panel
    {1, 3, 1, 1, 1},    // one pixel, one channel out
    {1, 64, 24, 1, 70},  {2, 33, 25, 2, 40},
    {1, 240, 36, 3, 50}, {1, 130, 100, 2, 300},  // several row and column tiles
    {1, 600, 13, 1, 40},                         // deeper than the exact f32 route without VNNI
};

// Three runs: the default ISA, the portable path, and AVX2 with its last argument set to false.
// All three must equal the scalar chain bit for bit.
TEST(Int8PointwiseKernel, MatchesTheChainAndThePortablePathExactly) {
  if (!kernels::Int8Pointwise::uses_vnni())
    GTEST_LOG_(INFO) << "no AVX-512 VNNI here: the fast path is the plain one";
  for (const Shape5& s : kShapes)
    for (Input in :
         {Input::Mixed, Input::Zero, Input::Negative, Input::Positive, Input::WithNaN, Input::Halves})
      for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(::testing::Message() << s.batch << "x" << s.k << "->" << s.m << " @" << s.h << "x" << s.w
                                          << " input " << static_cast<int>(in) << " variant " << variant);
        const std::size_t n = s.h * s.w;
        const auto x = make_input(in, s.batch * s.k * n, 3);
        const auto w = random_weights(s.m * s.k, 4);
        const auto ws = random_floats(s.m, 5, 0.001f, 0.02f);
        const auto bias = random_floats(s.m, 6, -1.0f, 1.0f);
        // Variant 0 has no bias and no activation, variant 1 has a bias and Clip(-0.5, 0.75), and
        // variant 2 has a bias and Relu. None of these does more than compare, so exact equality
        // must hold.
        const Activation act = variant == 2 ? Activation::relu() : Activation::clip(-0.5f, 0.75f);
        const Activation used = variant == 0 ? Activation::none() : act;
        const std::vector<float>* b = variant == 0 ? nullptr : &bias;
        const auto conv =
            kernels::Int8Pointwise::create(s.m, s.k, w.data(), ws.data(), b ? b->data() : nullptr, used);
        const std::vector<float> want = reference(x, s.batch, s.k, n, w, s.m, ws, b, used);
        // Each buffer starts as NaN, so an element a path never writes fails ASSERT_EQ.
        std::vector<float> fast(want.size(), NAN), portable(want.size(), NAN), avx2(want.size(), NAN);
        conv.run(x.data(), s.batch, n, fast.data());
        conv.run(x.data(), s.batch, n, portable.data(), Isa::Portable);
        conv.run(x.data(), s.batch, n, avx2.data(), Isa::Avx2, false);
        for (std::size_t i = 0; i < want.size(); ++i) {
          ASSERT_EQ(fast[i], want[i]) << "element " << i;
          ASSERT_EQ(portable[i], want[i]) << "element " << i;
          ASSERT_EQ(avx2[i], want[i]) << "element " << i;
        }
        // Inside pool::serially everything runs on this thread, to the same result.
        std::vector<float> serial(want.size(), NAN);
        // The serial run must give the same bytes, so the result cannot depend on how the work is
        // split over threads.
        pool::serially([&] { conv.run(x.data(), s.batch, n, serial.data()); });
        for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(serial[i], want[i]) << "element " << i;
      }
}

TEST(Int8PointwiseKernel, SmoothActivationsAgreeAcrossPathsWithinRounding) {
  // Sizes that are multiples of neither the panel nor the vector width, so the tail handling runs
  // too.
  const std::size_t batch = 2, k = 37, m = 29, n = 77;
  const auto x = make_input(Input::Mixed, batch * k * n, 8);
  const auto w = random_weights(m * k, 9);
  const auto ws = random_floats(m, 10, 0.001f, 0.02f);
  const auto bias = random_floats(m, 11, -1.0f, 1.0f);
  // Hard-swish followed by y * 1.5 - 0.25, the same post affine step the graph test fuses.
  Activation post = Activation::hard_swish();
  post.post_scale = 1.5f;
  post.post_shift = -0.25f;
  for (const Activation& act : {Activation::hard_swish(), Activation::sigmoid(), Activation::hard_sigmoid(),
                                Activation::leaky_relu(0.1f), post}) {
    SCOPED_TRACE(static_cast<int>(act.kind));
    const auto conv = kernels::Int8Pointwise::create(m, k, w.data(), ws.data(), bias.data(), act);
    const std::vector<float> want = reference(x, batch, k, n, w, m, ws, &bias, act);
    std::vector<float> fast(want.size()), portable(want.size()), avx2(want.size());
    conv.run(x.data(), batch, n, fast.data());
    conv.run(x.data(), batch, n, portable.data(), Isa::Portable);
    conv.run(x.data(), batch, n, avx2.data(), Isa::Avx2, false);
    for (std::size_t i = 0; i < want.size(); ++i) {
      // The allowed error grows with the value. For a result of 10 it is 1e-6 + 1e-5 = 1.1e-5.
      ASSERT_NEAR(fast[i], want[i], 1e-6 + 1e-6 * std::fabs(want[i])) << "element " << i;
      ASSERT_EQ(portable[i], want[i]) << "element " << i;  // both the scalar definition
      // VNNI writes from 16-lane registers what the 8-lane write-out writes.
      if (kernels::native_isa() == Isa::Avx2) {
        ASSERT_EQ(fast[i], avx2[i]) << "element " << i;
      }
    }
  }
}

// ---- the optimiser ----

struct Builder {
  Graph g;
  // set_input_ids replaces the list, so the graph has exactly one input, the last one declared.
  NodeId input(const std::string& name) {
    const NodeId id = g.add_value(name, std::nullopt, DataType::Float);
    g.set_input_ids({id});
    return id;
  }
  NodeId c(Tensor t) { return g.add_constant(std::nullopt, std::move(t)); }
  // Creates `outs` fresh values with no name, shape or type as the operator's outputs, and returns
  // their ids in order.
  std::vector<NodeId> op(std::shared_ptr<const Operator> o, std::vector<OptId> in, std::size_t outs = 1) {
    std::vector<OptId> out;
    std::vector<NodeId> ids;
    for (std::size_t i = 0; i < outs; ++i) {
      ids.push_back(g.add_value(std::nullopt, std::nullopt, std::nullopt));
      out.push_back(ids.back());
    }
    g.add_operator(std::nullopt, std::move(o), std::move(in), std::move(out));
    return ids;
  }
  NodeId op1(std::shared_ptr<const Operator> o, std::vector<OptId> in) {
    return op(std::move(o), std::move(in))[0];
  }
  // Moves the graph out, so the Builder must not be used after this call.
  Graph done(std::vector<NodeId> outputs) {
    g.set_output_ids(std::move(outputs));
    return std::move(g);
  }
};

Tensor int8_tensor(Shape shape, const std::vector<std::int8_t>& v) {
  return test::make<std::int8_t>(std::move(shape), v);
}

// What to build: the chain on x of `shape` (rank 4, or 3 for NCW), with
// variations that must or must not fuse.
struct Chain {
  std::size_t m = 12;
  bool bias = false;
  // The callback appends its operators after y and returns the new output, which lets a case chain
  // several operators.
  std::function<NodeId(Builder&, NodeId)> activation;  // null: none
  bool ws_first = false;                               // Mul(ws, xs) and Mul(s, yf)
  bool ws_4d = false;                                  // ws as [1, M, 1, 1]
  bool wzp_scalar = false;                             // wzp as one value instead of [M]
  bool no_wzp = false;
  // Only the last channel's entry gets this value, so one non-zero channel is enough to block
  // fusion.
  std::int8_t wzp_value = 0;   // non-zero: must not fuse
  std::size_t kernel = 1;      // 3: must not fuse
  bool second_reader = false;  // yf also a graph output: must not fuse
  bool second_op = false;      // yf also read by a Relu: must not fuse
};

// rank is 4 for NCHW and 3 for NCW. The weights are [M, K, kernel, ...], so per = K *
// kernel^(rank-2). For example, rank 4 with kernel 3 gives 9K weights per output channel.
Graph build(const Chain& ch, std::size_t k, std::size_t rank) {
  Builder b;
  const NodeId x = b.input("x");
  // The three outputs are used as the quantised tensor (dq[0]), the scale (dq[1]) and the zero
  // point (dq[2]).
  const auto dq = b.op(std::make_shared<ops::DynamicQuantizeLinear>(), {x}, 3);
  Shape wshape{static_cast<std::int64_t>(ch.m), static_cast<std::int64_t>(k)};
  for (std::size_t i = 2; i < rank; ++i) wshape.push_back(static_cast<std::int64_t>(ch.kernel));
  std::size_t per = k;
  for (std::size_t i = 2; i < rank; ++i) per *= ch.kernel;
  const NodeId w = b.c(int8_tensor(wshape, random_weights(ch.m * per, 21)));
  std::vector<OptId> ci_in{dq[0], w, dq[2]};
  if (!ch.no_wzp) {
    const std::size_t zn = ch.wzp_scalar ? 1 : ch.m;
    std::vector<std::int8_t> z(zn, 0);
    z[zn - 1] = ch.wzp_value;
    // A scalar weight zero point is a rank-0 tensor, while a per-channel one is [M].
    ci_in.push_back(b.c(int8_tensor(ch.wzp_scalar ? Shape{} : Shape{static_cast<std::int64_t>(ch.m)}, z)));
  }
  ops::ConvIntegerParams cp;
  // One pad on each side of every spatial axis, 2 * (rank - 2) entries, so a 3-wide kernel keeps
  // the spatial size.
  if (ch.kernel == 3) cp.padding.pads.assign(2 * (rank - 2), 1);
  const NodeId yi = b.op1(std::make_shared<ops::ConvInteger>(cp), ci_in);
  const NodeId yf = b.op1(std::make_shared<ops::Cast>(ops::CastParams{DataType::Float, false}), {yi});
  Shape sshape{static_cast<std::int64_t>(ch.m)};
  // For rank 4 this makes [1, M, 1, 1]. The trailing ones always let ws broadcast over the spatial
  // axes.
  if (ch.ws_4d) sshape.insert(sshape.begin(), 1);
  for (std::size_t i = 2; i < rank; ++i) sshape.push_back(1);
  const NodeId ws = b.c(test::make<float>(sshape, random_floats(ch.m, 22, 0.001f, 0.02f)));
  // The operand order of both Muls is swapped together, so the matcher must accept the chain
  // either way round.
  const NodeId s = ch.ws_first ? b.op1(std::make_shared<ops::Mul>(), {ws, dq[1]})
                               : b.op1(std::make_shared<ops::Mul>(), {dq[1], ws});
  NodeId y = ch.ws_first ? b.op1(std::make_shared<ops::Mul>(), {s, yf})
                         : b.op1(std::make_shared<ops::Mul>(), {yf, s});
  if (ch.bias) {
    Shape bshape{static_cast<std::int64_t>(ch.m)};
    // The bias is [M, 1, ...] so that it adds per channel over every pixel.
    for (std::size_t i = 2; i < rank; ++i) bshape.push_back(1);
    y = b.op1(std::make_shared<ops::Add>(),
              {y, b.c(test::make<float>(bshape, random_floats(ch.m, 23, -1.0f, 1.0f)))});
  }
  if (ch.activation) y = ch.activation(b, y);
  std::vector<NodeId> outs{y};
  // Both extras give yf a second reader, which is why those cases must stay unfused.
  if (ch.second_reader) outs.push_back(yf);
  if (ch.second_op) outs.push_back(b.op1(std::make_shared<ops::Relu>(), {yf}));
  return b.done(outs);
}

// Operator names in the graph's node order, which the expected lists in the cases follow.
std::vector<std::string> live_ops(const Graph& g) {
  std::vector<std::string> names;
  for (const Node& n : g.nodes())
    if (const OperatorNode* o = n.as_operator()) names.emplace_back(o->op->name());
  return names;
}

// Binds only the first input. On failure it records the error and returns an empty list, and
// compare() then reports the size mismatch.
std::vector<Tensor> run_graph(const Graph& g, const Tensor& x) {
  auto r = g.run({{g.input_ids()[0], Value(x)}});
  EXPECT_TRUE(r) << r.error().message();
  std::vector<Tensor> out;
  if (r)
    for (Value& v : *r) out.push_back(*v.as_tensor());
  return out;
}

// Runs the chain unfused (mode 2) and optimised (mode 0) on x; returns the
// optimised graph's live operators.
std::vector<std::string> compare(const Chain& ch, const Tensor& x, double tol, OptimizeStats* st = nullptr) {
  // K is the channel dimension, dim 1, for both NCW and NCHW.
  const std::size_t k = static_cast<std::size_t>(x.dim(1));
  // Two separate builds from one Chain hold the same constants because the seeds are fixed. Mode 2
  // keeps the chain unfused, mode 0 fuses it, and only the fused build fills the stats.
  auto plain = optimize(build(ch, k, x.rank()), 2);
  auto opt = optimize(build(ch, k, x.rank()), 0, nullptr, st);
  EXPECT_TRUE(plain && opt);
  if (!plain || !opt) return {};
  const std::vector<Tensor> want = run_graph(*plain, x), got = run_graph(*opt, x);
  EXPECT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) {
    // A tolerance of 0 selects exact comparison. Any other value is used below as both its
    // absolute and its relative part.
    if (tol == 0) {
      EXPECT_TRUE(test::tensors_near(got[i], want[i], 0)) << "output " << i;
    } else {
      // Relative tolerance: the values reach a few tens.
      const std::vector<float> a = got[i].to_vector<float>(), b = want[i].to_vector<float>();
      EXPECT_EQ(a.size(), b.size());
      std::size_t bad = 0;
      for (std::size_t j = 0; j < a.size() && j < b.size(); ++j)
        if (!(std::fabs(a[j] - b[j]) <= tol + tol * std::fabs(b[j])) && bad++ < 5)
          ADD_FAILURE() << "output " << i << " element " << j << ": " << a[j] << ", want " << b[j];
    }
  }
  return live_ops(*opt);
}

// The element count is the product of the dimensions. For example, {1, 5, 3, 11} gives 165.
Tensor input_tensor(Input kind, Shape shape, unsigned seed) {
  std::size_t n = 1;
  for (std::int64_t d : shape) n *= static_cast<std::size_t>(d);
  return test::make<float>(std::move(shape), make_input(kind, n, seed));
}

NodeId relu(Builder& b, NodeId y) { return b.op1(std::make_shared<ops::Relu>(), {y}); }
NodeId hard_swish(Builder& b, NodeId y) { return b.op1(std::make_shared<ops::HardSwish>(), {y}); }

TEST(OptimizeQuantizedConv, TheChainBecomesOneOperatorWithTheSameResults) {
  struct Case {
    const char* name;
    Chain chain;
    Shape x;
    Input input;
    double tol;
    std::vector<std::string> want;
  };
  // Starts from a default Chain and lets a case change only the fields it needs.
  const auto with = [](auto f) {
    Chain c;
    f(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"plain, K 5, N 33, M 7",
       with([](Chain& c) { c.m = 7; }),
       {1, 5, 3, 11},
       Input::Mixed,
       0,
       {"QuantizedConv"}},
      {"batch 2, ws first, [1,M,1,1]",
       with([](Chain& c) {
         c.m = 13;
         c.ws_first = true;
         c.ws_4d = true;
       }),
       {2, 16, 4, 9},
       Input::Mixed,
       0,
       {"QuantizedConv"}},
      {"zero input",
       with([](Chain& c) {
         c.m = 25;
         c.bias = true;
       }),
       {1, 33, 2, 40},
       Input::Zero,
       0,
       {"QuantizedConv"}},
      {"negative input, bias, relu",
       with([](Chain& c) {
         c.m = 30;
         c.bias = true;
         c.activation = relu;
       }),
       {2, 20, 3, 17},
       Input::Negative,
       0,
       {"QuantizedConv"}},
      {"bias + relu, scalar wzp",
       with([](Chain& c) {
         c.m = 24;
         c.bias = true;
         c.activation = relu;
         c.wzp_scalar = true;
       }),
       {1, 64, 2, 50},
       Input::Mixed,
       0,
       {"QuantizedConv"}},
      {"NaN in the input",
       with([](Chain& c) {
         c.m = 19;
         c.bias = true;
       }),
       {1, 23, 3, 13},
       Input::WithNaN,
       0,
       {"QuantizedConv"}},
      {"no wzp, NCW",
       with([](Chain& c) {
         c.m = 12;
         c.no_wzp = true;
         c.bias = true;
       }),
       {2, 9, 45},
       Input::Mixed,
       0,
       {"QuantizedConv"}},
      {"bias + hardswish + post affine",
       with([](Chain& c) {
         c.m = 40;
         c.bias = true;
         // Hard-swish, Mul by 1.5 and Add of -0.25 must all fold into the fused operator, which is
         // why this case alone has a non-zero tolerance.
         c.activation = [](Builder& b, NodeId y) {
           const NodeId h = hard_swish(b, y);
           const NodeId s = b.op1(std::make_shared<ops::Mul>(), {h, b.c(test::f32({}, {1.5f}))});
           return b.op1(std::make_shared<ops::Add>(), {s, b.c(test::f32({}, {-0.25f}))});
         };
       }),
       {1, 48, 3, 41},
       Input::Mixed,
       1e-6,
       {"QuantizedConv"}},
      // Left as they are, still right.
      {"3x3 ConvInteger",
       with([](Chain& c) { c.kernel = 3; }),
       {1, 6, 5, 7},
       Input::Mixed,
       0,
       {"DynamicQuantizeLinear", "ConvInteger", "Cast", "Mul", "Mul"}},
      {"non-zero wzp",
       with([](Chain& c) { c.wzp_value = 3; }),
       {1, 6, 5, 7},
       Input::Mixed,
       0,
       {"DynamicQuantizeLinear", "ConvInteger", "Cast", "Mul", "Mul"}},
      {"yf read by a Relu too",
       with([](Chain& c) { c.second_op = true; }),
       {1, 6, 5, 7},
       Input::Mixed,
       0,
       {"DynamicQuantizeLinear", "ConvInteger", "Cast", "Mul", "Mul", "Relu"}},
      {"yf also a graph output",
       with([](Chain& c) { c.second_reader = true; }),
       {1, 6, 5, 7},
       Input::Mixed,
       0,
       {"DynamicQuantizeLinear", "ConvInteger", "Cast", "Mul", "Mul"}},
      {"deeper than the kernel's sums allow",
       with([](Chain& c) { c.m = 2; }),
       {1, static_cast<std::int64_t>(kernels::Int8Pointwise::kMaxInChannels) + 1, 1, 2},
       Input::Mixed,
       0,
       {"DynamicQuantizeLinear", "ConvInteger", "Cast", "Mul", "Mul"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OptimizeStats st;
    const Tensor x = input_tensor(c.input, c.x, 31);
    EXPECT_EQ(compare(c.chain, x, c.tol, &st), c.want);
    // A case counts as fused exactly when its expected live operators are the single
    // QuantizedConv.
    const bool fused = c.want.size() == 1;
    EXPECT_EQ(st.quantized_convs_fused, fused ? 1u : 0u);
    if (fused) {
      // The bias and activation counters are checked only for fused cases. For fused ones, each
      // must match whether the chain had that step.
      EXPECT_EQ(st.biases_fused, c.chain.bias ? 1u : 0u);
      EXPECT_EQ(st.activations_fused, c.chain.activation ? 1u : 0u);
    }
  }
}

// Calls QuantizedConv directly with x, weights [M, K, 1, 1] and scales [M], with no bias and no
// activation, first unpacked and then prepacked.
TEST(OptimizeQuantizedConv, TheOperatorRunsUnpackedAndRefusesBadInputs) {
  const std::size_t m = 14, k = 10;
  const auto w = random_weights(m * k, 41);
  const auto ws = random_floats(m, 42, 0.001f, 0.02f);
  const Tensor x = input_tensor(Input::Mixed, {2, static_cast<std::int64_t>(k), 3, 5}, 43);
  const Tensor wt = int8_tensor({static_cast<std::int64_t>(m), static_cast<std::int64_t>(k), 1, 1}, w);
  const Tensor wst = test::make<float>({static_cast<std::int64_t>(m)}, ws);
  auto op = std::make_shared<ops::QuantizedConv>();
  auto out = test::run_op1(op, {x, wt, wst});
  ASSERT_TRUE(out) << out.error().message();
  // N is 3 * 5 = 15 pixels per image.
  const std::vector<float> want =
      reference(x.to_vector<float>(), 2, k, 15, w, m, ws, nullptr, Activation::none());
  EXPECT_TRUE(test::tensor_equals<float>(*out, {2, static_cast<std::int64_t>(m), 3, 5}, want));
  // x is null because it is known only at run time. The weights and scales are offered for
  // packing.
  const std::vector<const Tensor*> constants{nullptr, &wt, &wst};
  auto packed = op->prepack(constants);
  ASSERT_TRUE(packed);
  // The prepacked operator is still given all three inputs and must give the same bytes.
  auto again = test::run_op1(packed, {x, wt, wst});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(test::tensor_equals<float>(*again, out->shape(), want));
  // Wrong channel count, wrong weight type.
  EXPECT_FALSE(test::run_op1(op, {input_tensor(Input::Mixed, {1, 3, 2, 2}, 44), wt, wst}));
  EXPECT_FALSE(test::run_op1(op, {x, test::random_tensor({14, 10, 1, 1}, 45), wst}));
}

}  // namespace
}  // namespace mdlx
