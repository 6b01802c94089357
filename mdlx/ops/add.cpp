#include "mdlx/ops/add.h"

#include <cstdint>
#include <type_traits>

#include "mdlx/broadcast.h"

namespace mdlx::ops {

namespace {

template <class T>
T add(T a, T b) {
  if constexpr (std::is_same_v<T, std::int32_t>) {
    // Wrap instead of signed overflow.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  } else {
    return a + b;
  }
}

}  // namespace

RunResult<OpOutputs> Add::run(OpInputs& inputs, const OpContext&) const {
  // By value: moved out at the last use, so the buffer may be reused.
  Tensor a = SUPPORT_TRY(inputs.take_tensor(0));
  Tensor b = SUPPORT_TRY(inputs.take_tensor(1));
  if (a.dtype() != b.dtype())
    return support::err(RunError::invalid("input types differ: " + a.describe() + " and " +
                                          b.describe()));
  if (a.dtype() != DataType::Float && a.dtype() != DataType::Int32)
    return support::err(RunError::unsupported(std::string(data_type_name(a.dtype())) +
                                              " inputs are not supported"));
  const Shape shape = SUPPORT_TRY(broadcast_shapes(a.shape(), b.shape()));
  Tensor out = SUPPORT_TRY(reuse_or_allocate(a, b, a.dtype(), shape));
  if (a.dtype() == DataType::Float) {
    binary_broadcast<float, float, float>(a, b, out, add<float>);
  } else {
    binary_broadcast<std::int32_t, std::int32_t, std::int32_t>(a, b, out, add<std::int32_t>);
  }
  OpOutputs result;
  result.push_back(std::move(out));
  return result;
}

}  // namespace mdlx::ops
