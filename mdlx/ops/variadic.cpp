/*
 * Implements the four variadic element-wise operators through one shared fold. Each run takes
 * ownership of all inputs and checks that they share an allowed element type. It then computes
 * their numpy broadcast shape, combines the first two inputs into an output buffer, and folds each
 * further input into that buffer in place. The operators differ only in their element type set and
 * the binary function they hand to fold, and Mean then divides the summed result by the input
 * count.
 */
#include "mdlx/ops/variadic.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "mdlx/ops/elementwise_loops.h"

namespace mdlx::ops {

namespace {

// Folds f over every input into one tensor of the broadcast shape.
template <class MakeF>
RunResult<Tensor> fold(OpInputs& inputs, std::initializer_list<DataType> allowed, MakeF make_f) {
  if (inputs.size() == 0) return support::err(RunError::missing_input("at least one input is required"));
  std::vector<Tensor> xs;
  xs.reserve(inputs.size());
  // Inputs are taken rather than borrowed so that reuse_or_allocate can hand the first or second
  // input's buffer to the output.
  for (std::size_t i = 0; i < inputs.size(); ++i) xs.push_back(SUPPORT_TRY(inputs.take_tensor(i)));
  if (!detail::type_in(xs[0].dtype(), allowed)) return support::err(detail::unsupported_type(xs[0]));
  std::vector<Shape> shapes;
  for (const Tensor& x : xs) {
    if (x.dtype() != xs[0].dtype()) return support::err(detail::types_differ(xs[0], x));
    shapes.push_back(x.shape());
  }
  const Shape shape = SUPPORT_TRY(broadcast_shapes(shapes));
  // One input is returned as taken: no buffer is allocated and f is never called.
  if (xs.size() == 1) return std::move(xs[0]);
  Tensor out = SUPPORT_TRY(reuse_or_allocate(xs[0], xs[1], xs[0].dtype(), shape));
  // Views of the full shape, so each step's output shape is the broadcast one.
  const Tensor a = SUPPORT_TRY(xs[0].broadcast_to(shape));
  const Tensor b = SUPPORT_TRY(xs[1].broadcast_to(shape));
  detail::visit_type(xs[0].dtype(), [&](auto tag) {
    using T = decltype(tag);
    auto f = make_f(tag);
    detail::binary_loop<T, T, T>(a, b, out, f);
    // From the third input on, out is both an operand and the result; Sum of 1, 2 and 4 holds 3
    // after the first loop and 7 after the second.
    for (std::size_t i = 2; i < xs.size(); ++i) detail::binary_loop<T, T, T>(out, xs[i], out, f);
  });
  return out;
}

}  // namespace

RunResult<OpOutputs> Max::run(OpInputs& inputs, const OpContext&) const {
  Tensor out = SUPPORT_TRY(
      fold(inputs, {DataType::Float, DataType::Int32, DataType::Int8, DataType::UInt8}, [](auto tag) {
        using T = decltype(tag);
        return [](T a, T b) -> T { return detail::nan_max(a, b); };
      }));
  return detail::one_output(std::move(out));
}

RunResult<OpOutputs> Min::run(OpInputs& inputs, const OpContext&) const {
  Tensor out = SUPPORT_TRY(
      fold(inputs, {DataType::Float, DataType::Int32, DataType::Int8, DataType::UInt8}, [](auto tag) {
        using T = decltype(tag);
        return [](T a, T b) -> T { return detail::nan_min(a, b); };
      }));
  return detail::one_output(std::move(out));
}

RunResult<OpOutputs> Sum::run(OpInputs& inputs, const OpContext&) const {
  Tensor out = SUPPORT_TRY(fold(inputs, {DataType::Float, DataType::Int32}, [](auto tag) {
    using T = decltype(tag);
    return [](T a, T b) -> T { return detail::wrap_add(a, b); };
  }));
  return detail::one_output(std::move(out));
}

RunResult<OpOutputs> Mean::run(OpInputs& inputs, const OpContext&) const {
  // The count is read before fold, so Mean of 2, 4 and 9 sums to 15 and then divides by 3, giving
  // 5; a single input skips the division.
  const std::size_t n = inputs.size();
  Tensor out = SUPPORT_TRY(fold(inputs, {DataType::Float}, [](auto tag) {
    using T = decltype(tag);
    return [](T a, T b) -> T { return detail::wrap_add(a, b); };
  }));
  if (n > 1) {
    const auto count = static_cast<float>(n);
    float* p = out.mutable_data<float>();
    detail::unary_loop(p, p, out.numel(), [count](float v) { return v / count; });
  }
  return detail::one_output(std::move(out));
}

}  // namespace mdlx::ops
