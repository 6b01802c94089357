/*
 * Builds a tensor of the shape read from input 0 and writes the params' value, converted to the
 * params' element type, into every element.
 */
#include "mdlx/ops/constant_of_shape.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "mdlx/ops/shape_args.h"

namespace mdlx::ops {
namespace {

template <class T>
void fill(Tensor& t, T v) {
  T* p = t.mutable_data<T>();
  std::fill(p, p + t.numel(), v);
}

// The value in T's range (NaN as 0), so the conversion is defined.
template <class T>
T saturate(double v) {
  // NaN is the only value unequal to itself; std::clamp would pass it through to an undefined
  // integer conversion, so it becomes 0.
  if (!(v == v)) return T{0};
  // Out-of-range values stop at the type's bounds and fractions truncate toward zero: 300.7 as
  // uint8 gives 255, and -2.9 as int8 gives -2.
  return static_cast<T>(std::clamp<double>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

}  // namespace

RunResult<OpOutputs> ConstantOfShape::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* shape_t = SUPPORT_TRY(inputs.tensor(0));
  // An empty list gives rank 0, whose one element is still filled.
  const std::vector<std::int64_t> shape = SUPPORT_TRY(read_int_list(*shape_t, "shape"));
  Tensor out = SUPPORT_TRY(Tensor::empty(p_.dtype, shape));
  switch (p_.dtype) {
    case DataType::Float: fill(out, static_cast<float>(p_.value)); break;
    case DataType::Int32: fill(out, saturate<std::int32_t>(p_.value)); break;
    case DataType::Int8: fill(out, saturate<std::int8_t>(p_.value)); break;
    case DataType::UInt8: fill(out, saturate<std::uint8_t>(p_.value)); break;
  }
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
