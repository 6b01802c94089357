// GRU and LSTM beyond what the onnxruntime fixtures show: the batch-major
// layout and an absent hidden_size (onnxruntime takes neither), and big
// batches whose rows the operator spreads over the pool.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mdlx/ops/gru.h"
#include "mdlx/ops/lstm.h"
#include "mdlx/tests/op_test_util.h"

namespace mdlx {
namespace {

using ops::RnnDirection;
using test::random_tensor;

Tensor permuted(const Tensor& t, const Shape& perm) { return std::move(t.permute(perm)).value().clone(); }

struct Cell {
  const char* name;
  bool lstm;
  RnnDirection direction;
  bool linear_before_reset;  // GRU only
};

std::size_t directions(const Cell& c) { return c.direction == RnnDirection::Bidirectional ? 2 : 1; }

std::shared_ptr<const Operator> make_cell(const Cell& c, std::size_t hidden, std::int32_t layout) {
  if (c.lstm) {
    ops::LSTMParams p;
    p.direction = c.direction;
    p.hidden_size = hidden;
    p.layout = layout;
    return std::make_shared<ops::LSTM>(p);
  }
  ops::GRUParams p;
  p.direction = c.direction;
  p.hidden_size = hidden;
  p.layout = layout;
  p.linear_before_reset = c.linear_before_reset;
  return std::make_shared<ops::GRU>(p);
}

// Inputs of one run in the sequence-major layout.
struct RnnCase {
  Tensor x, w, r, b, lens, h0, c0, p;
};

RnnCase make_inputs(const Cell& c, std::int64_t T, std::int64_t B, std::int64_t I, std::int64_t H,
                    std::vector<std::int32_t> lens, unsigned seed) {
  const std::int64_t D = static_cast<std::int64_t>(directions(c)), G = (c.lstm ? 4 : 3) * H;
  RnnCase k;
  k.x = random_tensor({T, B, I}, seed, -2, 2);
  k.w = random_tensor({D, G, I}, seed + 1, -0.6f, 0.6f);
  k.r = random_tensor({D, G, H}, seed + 2, -0.6f, 0.6f);
  k.b = random_tensor({D, 2 * G}, seed + 3);
  k.lens = test::i32({B}, lens);
  k.h0 = random_tensor({D, B, H}, seed + 4);
  k.c0 = random_tensor({D, B, H}, seed + 5, -2, 2);
  k.p = random_tensor({D, 3 * H}, seed + 6);
  return k;
}

std::vector<std::optional<Value>> op_inputs(const Cell& c, const RnnCase& k, const Tensor& x,
                                            const Tensor& h0, const Tensor& c0) {
  std::vector<std::optional<Value>> in{x, k.w, k.r, k.b, k.lens, h0};
  if (c.lstm) {
    in.emplace_back(c0);
    in.emplace_back(k.p);
  }
  return in;
}

std::size_t outputs(const Cell& c) { return c.lstm ? 3 : 2; }

const Cell kCells[] = {
    {"lstm_forward", true, RnnDirection::Forward, false},
    {"lstm_reverse", true, RnnDirection::Reverse, false},
    {"lstm_bidirectional", true, RnnDirection::Bidirectional, false},
    {"gru_forward", false, RnnDirection::Forward, false},
    {"gru_bidirectional", false, RnnDirection::Bidirectional, false},
    {"gru_bidirectional_linear_before_reset", false, RnnDirection::Bidirectional, true},
};

class RnnVariantTest : public ::testing::TestWithParam<Cell> {};

// Batch-major inputs and outputs are the sequence-major ones transposed,
// and a hidden_size of 0 takes R's.
TEST_P(RnnVariantTest, BatchMajorLayoutAndHiddenSizeFromR) {
  const Cell& c = GetParam();
  const std::int64_t T = 5, B = 3, I = 4, H = 11;
  const RnnCase k = make_inputs(c, T, B, I, H, {5, 2, 0}, 7);
  auto want = test::run_op(make_cell(c, H, 0), op_inputs(c, k, k.x, k.h0, k.c0), outputs(c));
  ASSERT_TRUE(want) << want.error().message();

  auto got = test::run_op(
      make_cell(c, 0, 1),
      op_inputs(c, k, permuted(k.x, {1, 0, 2}), permuted(k.h0, {1, 0, 2}), permuted(k.c0, {1, 0, 2})),
      outputs(c));
  ASSERT_TRUE(got) << got.error().message();
  const Tensor y = *(*want)[0].as_tensor();
  EXPECT_TRUE(test::tensors_near(*(*got)[0].as_tensor(), permuted(y, {2, 0, 1, 3}), 1e-5));
  for (std::size_t i = 1; i < outputs(c); ++i)
    EXPECT_TRUE(
        test::tensors_near(*(*got)[i].as_tensor(), permuted(*(*want)[i].as_tensor(), {1, 0, 2}), 1e-5))
        << "state output " << i;
}

// Batch entries are independent: a batch big enough to be split over the
// pool, with a hidden size off the vector width, gives each entry what it
// gives alone or in a pair (the steps of one or two rows take another
// product).
TEST_P(RnnVariantTest, BigBatchMatchesEntriesRunAlone) {
  const Cell& c = GetParam();
  const std::int64_t T = 4, B = 150, I = 6, H = 67;
  std::vector<std::int32_t> lens;
  for (std::int64_t b = 0; b < B; ++b) lens.push_back(static_cast<std::int32_t>(b % (T + 1)));
  const RnnCase k = make_inputs(c, T, B, I, H, lens, 11);
  auto all = test::run_op(make_cell(c, H, 0), op_inputs(c, k, k.x, k.h0, k.c0), outputs(c));
  ASSERT_TRUE(all) << all.error().message();
  for (std::int64_t b = 0; b + 1 < B; b += 7) {
    const std::int64_t e = b % 2 ? b + 2 : b + 1;
    RnnCase one = k;
    const auto row = [&](const Tensor& t) { return std::move(t.slice(1, b, e)).value().clone(); };
    one.lens = test::i32({e - b}, std::vector<std::int32_t>(lens.begin() + b, lens.begin() + e));
    auto alone =
        test::run_op(make_cell(c, H, 0), op_inputs(c, one, row(k.x), row(k.h0), row(k.c0)), outputs(c));
    ASSERT_TRUE(alone) << alone.error().message();
    const std::size_t batch_axis[] = {2, 1, 1};
    for (std::size_t i = 0; i < outputs(c); ++i) {
      const Tensor part = std::move((*all)[i].as_tensor()->slice(batch_axis[i], b, e)).value().clone();
      EXPECT_TRUE(test::tensors_near(*(*alone)[i].as_tensor(), part, 1e-5))
          << "entry " << b << ", output " << i;
    }
  }
}

// Constant W and R prepared once give what they give read per run, for
// batches on either side of the small-batch product; other W and R than
// the prepared ones are read as given.
TEST_P(RnnVariantTest, PreparedWeightsMatchWeightsReadPerRun) {
  const Cell& c = GetParam();
  const std::int64_t T = 3, I = 9, H = 21;
  for (std::int64_t B : {1, 2, 5}) {
    const RnnCase k =
        make_inputs(c, T, B, I, H, std::vector<std::int32_t>(static_cast<std::size_t>(B), 3), 21);
    const RnnCase other =
        make_inputs(c, T, B, I, H, std::vector<std::int32_t>(static_cast<std::size_t>(B), 2), 31);
    auto plain = make_cell(c, H, 0);
    const Tensor* consts[] = {nullptr, &k.w, &k.r};
    auto prepared = plain->prepack(consts);
    ASSERT_TRUE(prepared);
    for (const RnnCase* in : {&k, &other}) {
      auto want = test::run_op(plain, op_inputs(c, *in, in->x, in->h0, in->c0), outputs(c));
      auto got = test::run_op(prepared, op_inputs(c, *in, in->x, in->h0, in->c0), outputs(c));
      ASSERT_TRUE(want && got);
      for (std::size_t i = 0; i < outputs(c); ++i)
        EXPECT_TRUE(test::tensors_near(*(*got)[i].as_tensor(), *(*want)[i].as_tensor(), 1e-5))
            << "batch " << B << ", output " << i << (in == &k ? "" : ", other weights");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cells, RnnVariantTest, ::testing::ValuesIn(kCells),
                         [](const ::testing::TestParamInfo<Cell>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace mdlx
