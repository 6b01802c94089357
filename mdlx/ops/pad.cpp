/*
 * Pads by turning each axis into a map from output index to input index, with -1 meaning fill.
 * axis_map builds the map for the mode, and pad_rows copies whole rows of the last axis in
 * parallel. run takes pads and the fill value from PadParams or from inputs 1-3 and scatters the
 * pads onto the chosen axes as begin and end amounts. It checks the output shape and converts the
 * fill value with saturate. Negative pads crop because the map then starts or ends inside the
 * input.
 */
#include "mdlx/ops/pad.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <string>

#include "mdlx/ops/shape_args.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

namespace {

// For each output index of one axis, the input index it copies, or -1 for
// the fill value.
std::vector<std::int64_t> axis_map(std::int64_t in, std::int64_t begin, std::int64_t out, PadMode mode) {
  std::vector<std::int64_t> map(static_cast<std::size_t>(out));
  for (std::int64_t j = 0; j < out; ++j) {
    // i is the input index before wrapping. With begin -1 (a crop), output 0 reads input 1.
    std::int64_t i = j - begin;
    if (i < 0 || i >= in) {
      switch (mode) {
        case PadMode::Constant: i = -1; break;
        case PadMode::Edge: i = std::clamp<std::int64_t>(i, 0, in - 1); break;
        // The double modulo keeps negative i in range: with in 3, i = -1 gives 2.
        case PadMode::Wrap: i = ((i % in) + in) % in; break;
        case PadMode::Reflect:
          if (in == 1) {
            i = 0;
          } else {
            // Mirroring has period 2 * (in - 1), and the second half folds back so the edge is not
            // repeated. With in 3 (period 4): i = -1 → 3 → 1, i = 3 → 1, i = 4 → 0. A
            // single-element axis would give period 0, hence the in == 1 case above.
            const std::int64_t period = 2 * (in - 1);
            i = ((i % period) + period) % period;
            if (i >= in) i = period - i;
          }
          break;
      }
    }
    map[static_cast<std::size_t>(j)] = i;
  }
  return map;
}

template <class T>
void pad_rows(const Tensor& x, Tensor& y, const std::vector<std::vector<std::int64_t>>& maps, T value) {
  const std::size_t r = y.rank();
  const T* px = x.data<T>();
  T* py = y.mutable_data<T>();
  const std::size_t out_w = static_cast<std::size_t>(y.dim(r - 1));
  const std::vector<std::int64_t>& inner = maps[r - 1];
  // The run of the inner axis copied straight through.
  std::size_t lo = 0;
  while (lo < out_w && (inner[lo] < 0 || (lo > 0 && inner[lo] != inner[lo - 1] + 1))) ++lo;
  // Example: in 4, begin 2, constant, out 8 gives inner [-1,-1,0,1,2,3,-1,-1], so lo 2 and hi 6.
  // Columns outside [lo, hi) are handled one by one.
  std::size_t hi = lo;
  while (hi < out_w && inner[hi] >= 0 && (hi == lo || inner[hi] == inner[hi - 1] + 1)) ++hi;
  std::vector<std::int64_t> in_strides(r, 1);
  // Row-major strides of the contiguous input, innermost 1.
  for (std::size_t i = r - 1; i-- > 0;) in_strides[i] = in_strides[i + 1] * x.dim(i + 1);
  // rows is the product of every output axis but the last.
  const std::size_t rows = out_w == 0 ? 0 : static_cast<std::size_t>(y.numel()) / out_w;
  // Chunks of 64 rows each write disjoint rows of y and only read the shared maps.
  pool::parallel_for(0, rows, 64, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t row = r0; row < r1; ++row) {
      // The input row this output row reads, or none (fill).
      std::size_t rest = row;
      std::int64_t src = 0;
      bool fill = false;
      // Splits the row number into output indices from the second-last axis backward and maps each
      // through its axis map. src built from a -1 entry is never used, because fill is set.
      for (std::size_t ax = r - 1; ax-- > 0;) {
        const std::size_t n = static_cast<std::size_t>(y.dim(ax));
        const std::int64_t i = maps[ax][rest % n];
        rest /= n;
        if (i < 0) fill = true;
        src += i * in_strides[ax];
      }
      T* d = py + row * out_w;
      if (fill) {
        std::fill(d, d + out_w, value);
        continue;
      }
      const T* s = px + src;
      for (std::size_t j = 0; j < lo; ++j) d[j] = inner[j] < 0 ? value : s[inner[j]];
      // The straight run is contiguous in both rows, so one memcpy copies it.
      if (hi > lo) std::memcpy(d + lo, s + inner[lo], (hi - lo) * sizeof(T));
      for (std::size_t j = hi; j < out_w; ++j) d[j] = inner[j] < 0 ? value : s[inner[j]];
    }
  });
}

// The fill value in T, saturated (NaN gives 0 for integers).
template <class T>
T saturate(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    // v == v is false only for NaN.
    if (!(v == v)) return T{0};
    // Clamps to T's range before the cast, so 300 gives 127 for int8 and -5 gives 0 for uint8.
    return static_cast<T>(
        std::clamp<double>(v, std::numeric_limits<T>::lowest(), std::numeric_limits<T>::max()));
  }
}

}  // namespace

RunResult<OpOutputs> Pad::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x0 = SUPPORT_TRY(inputs.tensor(0));
  const std::size_t rank = x0->rank();
  std::vector<std::int64_t> pads;
  std::vector<std::size_t> axes;
  double value = p_.value;
  if (p_.pads) {
    pads = *p_.pads;
    for (std::size_t i = 0; i < rank; ++i) axes.push_back(i);
  } else {
    const Tensor* pt = SUPPORT_TRY(inputs.tensor(1));
    if (pt->dtype() != DataType::Int32 || pt->rank() != 1)
      return support::err(RunError::invalid("pads must be a 1-D integer tensor, got " + pt->describe()));
    for (std::int32_t v : pt->to_vector<std::int32_t>()) pads.push_back(v);
    const Tensor* cv = SUPPORT_TRY(inputs.optional_tensor(2));
    // An absent or empty constant_value keeps p_.value.
    if (cv && cv->numel() > 0) {
      if (cv->dtype() != x0->dtype() || cv->numel() != 1)
        return support::err(
            RunError::invalid("constant_value must be one value of the data's type, got " + cv->describe()));
      const Tensor c = cv->contiguous();
      switch (c.dtype()) {
        case DataType::Float: value = c.data<float>()[0]; break;
        case DataType::Int32: value = c.data<std::int32_t>()[0]; break;
        case DataType::Int8: value = c.data<std::int8_t>()[0]; break;
        case DataType::UInt8: value = c.data<std::uint8_t>()[0]; break;
      }
    }
    const Tensor* at = SUPPORT_TRY(inputs.optional_tensor(3));
    if (at) {
      if (at->dtype() != DataType::Int32 || at->rank() != 1)
        return support::err(RunError::invalid("axes must be a 1-D integer tensor, got " + at->describe()));
      const std::vector<std::int32_t> given = at->to_vector<std::int32_t>();
      axes = SUPPORT_TRY(resolve_axes(std::vector<std::int64_t>(given.begin(), given.end()), rank));
    } else {
      for (std::size_t i = 0; i < rank; ++i) axes.push_back(i);
    }
  }
  // pads lists the begin of each axis in axes order, then their ends in the same order. Axes not
  // listed keep 0 and 0.
  if (pads.size() != 2 * axes.size())
    return support::err(RunError::invalid("pads has " + std::to_string(pads.size()) + " entries for " +
                                          std::to_string(axes.size()) + " axes"));
  std::vector<std::int64_t> begin(rank, 0), end(rank, 0);
  for (std::size_t i = 0; i < axes.size(); ++i) {
    // Example: axes [1] and pads [2, 3] give begin[1] = 2 and end[1] = 3.
    begin[axes[i]] = pads[i];
    end[axes[i]] = pads[axes.size() + i];
  }
  Shape out_shape(rank);
  for (std::size_t i = 0; i < rank; ++i) {
    const std::int64_t in = x0->dim(i);
    const std::int64_t o = in + begin[i] + end[i];
    if (o < 0)
      return support::err(RunError::invalid("pads " + std::to_string(begin[i]) + ", " +
                                            std::to_string(end[i]) + " crop more than the " +
                                            std::to_string(in) + " elements of axis " + std::to_string(i)));
    // Edge, wrap and reflect need at least one input element to copy, and their modulo would
    // divide by zero. Constant padding can fill the axis without one.
    if (o > 0 && in == 0 && p_.mode != PadMode::Constant)
      return support::err(
          RunError::invalid("axis " + std::to_string(i) + " is empty: only constant padding can fill it"));
    out_shape[i] = o;
  }
  Tensor y = SUPPORT_TRY(Tensor::empty(x0->dtype(), out_shape));
  OpOutputs out;
  // A rank-0 tensor has no axes to pad, so its one element is copied as is.
  if (rank == 0) {
    std::memcpy(y.mutable_raw_data(), x0->raw_data(), x0->element_size());
  } else if (y.numel() > 0) {
    std::vector<std::vector<std::int64_t>> maps(rank);
    for (std::size_t i = 0; i < rank; ++i) maps[i] = axis_map(x0->dim(i), begin[i], out_shape[i], p_.mode);
    // Made contiguous so that the strides computed in pad_rows hold.
    const Tensor x = x0->contiguous();
    switch (x.dtype()) {
      case DataType::Float: pad_rows<float>(x, y, maps, saturate<float>(value)); break;
      case DataType::Int32: pad_rows<std::int32_t>(x, y, maps, saturate<std::int32_t>(value)); break;
      case DataType::Int8: pad_rows<std::int8_t>(x, y, maps, saturate<std::int8_t>(value)); break;
      case DataType::UInt8: pad_rows<std::uint8_t>(x, y, maps, saturate<std::uint8_t>(value)); break;
    }
  }
  out.emplace_back(std::move(y));
  return out;
}

}  // namespace mdlx::ops
