/*
 * ArgMax and ArgMin share run_arg. It checks the axis, builds the output shape, views the input as
 * outer × len × inner blocks and passes a packed copy to arg_typed. Dispatch happens in two steps:
 * first on element type, then on the max and last-of-ties flags. The flags become template
 * arguments, so the inner comparison has no runtime branch. Each output value is the position
 * along the axis, stored as int32.
 */
#include "mdlx/ops/arg_max.h"

#include <limits>
#include <string>
#include <vector>

#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"

namespace mdlx::ops {
namespace {

// Whether v replaces the current best b: strictly better, or equal when the
// last of ties wins.
template <class T, bool Max, bool Last>
inline bool better(T v, T b) {
  if constexpr (Max) {
    // With Last, equal values also replace the best, so the later index wins. For 3, 5, 5, ArgMax
    // gives 1 by default and 2 with select_last_index.
    return Last ? v >= b : v > b;
  } else {
    return Last ? v <= b : v < b;
  }
}

template <class T, bool Max, bool Last>
void arg_typed(const T* x, std::int32_t* out, std::int64_t outer, std::int64_t len, std::int64_t inner) {
  // inner == 1 means the axis is the innermost dimension, so each reduction is one contiguous row
  // scanned directly.
  if (inner == 1) {
    for (std::int64_t o = 0; o < outer; ++o) {
      const T* row = x + o * len;
      T best = row[0];
      std::int64_t at = 0;
      for (std::int64_t i = 1; i < len; ++i)
        if (better<T, Max, Last>(row[i], best)) {
          best = row[i];
          at = i;
        }
      out[o] = static_cast<std::int32_t>(at);
    }
    return;
  }
  // Otherwise the running bests of all inner positions of one outer block are kept side by side,
  // and the rows along the axis are swept in memory order. oo holds the matching indices.
  std::vector<T> best(static_cast<std::size_t>(inner));
  for (std::int64_t o = 0; o < outer; ++o) {
    const T* xo = x + o * len * inner;
    std::int32_t* oo = out + o * inner;
    for (std::int64_t i = 0; i < inner; ++i) {
      best[i] = xo[i];
      oo[i] = 0;
    }
    for (std::int64_t r = 1; r < len; ++r) {
      const T* row = xo + r * inner;
      for (std::int64_t i = 0; i < inner; ++i)
        if (better<T, Max, Last>(row[i], best[i])) {
          best[i] = row[i];
          oo[i] = static_cast<std::int32_t>(r);
        }
    }
  }
}

template <class T>
void arg_dispatch(bool max, bool last, const T* x, std::int32_t* out, std::int64_t outer, std::int64_t len,
                  std::int64_t inner) {
  if (max) {
    last ? arg_typed<T, true, true>(x, out, outer, len, inner)
         : arg_typed<T, true, false>(x, out, outer, len, inner);
  } else {
    last ? arg_typed<T, false, true>(x, out, outer, len, inner)
         : arg_typed<T, false, false>(x, out, outer, len, inner);
  }
}

RunResult<OpOutputs> run_arg(const ArgMaxParams& p, bool max, OpInputs& inputs) {
  const Tensor* xt = SUPPORT_TRY(inputs.tensor(0));
  const std::size_t axis = SUPPORT_TRY(resolve_axis(p.axis, xt->rank()));
  const std::int64_t len = xt->dim(axis);
  if (len > std::numeric_limits<std::int32_t>::max())
    return support::err(
        RunError::too_large("axis of size " + std::to_string(len) + " is too long for int32 indices"));
  Shape shape;
  for (std::size_t a = 0; a < xt->rank(); ++a) {
    if (a != axis) {
      shape.push_back(xt->dim(a));
    } else if (p.keep_dims) {
      shape.push_back(1);
    }
  }
  Tensor out = SUPPORT_TRY(Tensor::empty(DataType::Int32, shape));
  // An empty output returns before the empty-axis check, so an empty axis alongside another
  // zero-size dimension still succeeds.
  if (out.numel() == 0) return single_output(std::move(out));
  std::int64_t outer = 1, inner = 1;
  for (std::size_t a = 0; a < xt->rank(); ++a)
    if (a != axis) (a < axis ? outer : inner) *= xt->dim(a);
  if (len == 0)
    return support::err(RunError::invalid("cannot take the index of an extreme over an empty axis"));
  // arg_typed indexes the data as dense outer × len × inner, which is why the input is packed
  // first.
  const Tensor x = SUPPORT_TRY(packed(*xt));
  std::int32_t* o = out.mutable_data<std::int32_t>();
  switch (x.dtype()) {
    case DataType::Float:
      arg_dispatch(max, p.select_last_index, x.data<float>(), o, outer, len, inner);
      break;
    case DataType::Int32:
      arg_dispatch(max, p.select_last_index, x.data<std::int32_t>(), o, outer, len, inner);
      break;
    case DataType::Int8:
      arg_dispatch(max, p.select_last_index, x.data<std::int8_t>(), o, outer, len, inner);
      break;
    case DataType::UInt8:
      arg_dispatch(max, p.select_last_index, x.data<std::uint8_t>(), o, outer, len, inner);
      break;
  }
  return single_output(std::move(out));
}

}  // namespace

RunResult<OpOutputs> ArgMax::run(OpInputs& inputs, const OpContext&) const {
  return run_arg(p_, true, inputs);
}

RunResult<OpOutputs> ArgMin::run(OpInputs& inputs, const OpContext&) const {
  return run_arg(p_, false, inputs);
}

}  // namespace mdlx::ops
