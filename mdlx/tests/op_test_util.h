// Helpers for operator tests: run one operator on given values through a
// real one-node graph, build tensors from literals, and compare tensors.
//
//   auto out = mdlx::test::run_op1(std::make_shared<ops::Add>(),
//                                  {mdlx::test::f32({2}, {1, 2}), mdlx::test::f32({}, {3})});
//   ASSERT_TRUE(out) << out.error().message();
//   EXPECT_TRUE(mdlx::test::tensor_equals<float>(*out, {2}, {4, 5}));
//
// Inputs are moved into the run, so they are at their last use and the
// operator may take them. To exercise an in-place path, build the input
// vector with emplace_back(std::move(t)): a braced list copies, and the
// list's copy keeps a share of the buffer. An absent entry (std::nullopt)
// is an absent optional input.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mdlx/graph.h"

namespace mdlx::test {

// A tensor from literal values; aborts the test binary on a bad shape.
template <class T>
Tensor make(Shape shape, const std::vector<T>& values) {
  RunResult<Tensor> t = Tensor::from_vector<T>(std::move(shape), values);
  if (!t) {
    ADD_FAILURE() << t.error().message();
    std::abort();
  }
  return std::move(t).value();
}
inline Tensor f32(Shape shape, const std::vector<float>& v) { return make<float>(std::move(shape), v); }
inline Tensor i32(Shape shape, const std::vector<std::int32_t>& v) {
  return make<std::int32_t>(std::move(shape), v);
}
// A float tensor of values drawn evenly from [lo, hi), the same for the
// same seed.
inline Tensor random_tensor(Shape shape, unsigned seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::int64_t n = 1;
  for (std::int64_t d : shape) n *= d;
  std::vector<float> v(static_cast<std::size_t>(n));
  for (float& x : v) x = dist(rng);
  return f32(std::move(shape), v);
}

// Runs `op` once with `inputs` and returns its `num_outputs` outputs.
inline RunResult<std::vector<Value>> run_op(std::shared_ptr<const Operator> op,
                                            std::vector<std::optional<Value>> inputs,
                                            std::size_t num_outputs = 1,
                                            const RunOptions* options = nullptr) {
  Graph g;
  std::vector<std::optional<NodeId>> in_ids;
  std::vector<std::pair<NodeId, Value>> given;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!inputs[i]) {
      in_ids.push_back(std::nullopt);
      continue;
    }
    const NodeId id = g.add_value("input" + std::to_string(i), std::nullopt, std::nullopt);
    in_ids.push_back(id);
    given.emplace_back(id, std::move(*inputs[i]));
  }
  std::vector<std::optional<NodeId>> out_ids;
  std::vector<NodeId> outputs;
  for (std::size_t i = 0; i < num_outputs; ++i) {
    const NodeId id = g.add_value("output" + std::to_string(i), std::nullopt, std::nullopt);
    out_ids.push_back(id);
    outputs.push_back(id);
  }
  g.add_operator("op", std::move(op), std::move(in_ids), std::move(out_ids));
  return g.run(std::move(given), outputs, options);
}

// The single output of run_op as a tensor.
inline RunResult<Tensor> run_op1(std::shared_ptr<const Operator> op, std::vector<std::optional<Value>> inputs,
                                 const RunOptions* options = nullptr) {
  std::vector<Value> out = SUPPORT_TRY(run_op(std::move(op), std::move(inputs), 1, options));
  return std::move(out[0]).into_tensor();
}

// Same type, shape and elements (exactly, or within `tol` for floats,
// NaN equal to NaN).
template <class T>
::testing::AssertionResult tensor_equals(const Tensor& got, const Shape& shape, const std::vector<T>& want,
                                         double tol = 0) {
  if (got.dtype() != data_type_of<T>)
    return ::testing::AssertionFailure()
           << "type " << data_type_name(got.dtype()) << ", want " << data_type_name(data_type_of<T>);
  if (got.shape() != shape)
    return ::testing::AssertionFailure()
           << "shape " << shape_text(got.shape()) << ", want " << shape_text(shape);
  const std::vector<T> v = got.to_vector<T>();
  for (std::size_t i = 0; i < v.size() && i < want.size(); ++i) {
    const double a = static_cast<double>(v[i]);
    const double b = static_cast<double>(want[i]);
    const bool same = (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= tol;
    if (!same) return ::testing::AssertionFailure() << "element " << i << " is " << a << ", want " << b;
  }
  if (v.size() != want.size())
    return ::testing::AssertionFailure() << v.size() << " elements, want " << want.size();
  return ::testing::AssertionSuccess();
}

// Same type and shape, elements within `tol` (floats) or equal.
inline ::testing::AssertionResult tensors_near(const Tensor& got, const Tensor& want, double tol = 1e-5) {
  switch (want.dtype()) {
    case DataType::Float: return tensor_equals<float>(got, want.shape(), want.to_vector<float>(), tol);
    case DataType::Int32:
      return tensor_equals<std::int32_t>(got, want.shape(), want.to_vector<std::int32_t>());
    case DataType::Int8: return tensor_equals<std::int8_t>(got, want.shape(), want.to_vector<std::int8_t>());
    case DataType::UInt8:
      return tensor_equals<std::uint8_t>(got, want.shape(), want.to_vector<std::uint8_t>());
  }
  return ::testing::AssertionFailure() << "unknown type";
}

}  // namespace mdlx::test
