#include "mdlx/ops/top_k.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mdlx/ops/elementwise_loops.h"
#include "mdlx/ops/index_args.h"
#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"
#include "mdlx/pool.h"

namespace mdlx::ops {
namespace {

// x ranks above y; NaN above every number and equal to NaN, so that this
// stays a strict weak order (the sort algorithms rely on it).
template <class T>
inline bool ranks_above(T x, T y) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(x)) return !std::isnan(y);
    if (std::isnan(y)) return false;
  }
  return x > y;
}

// Below k = n / kHeapRatio a slice is scanned with a heap of k, above it
// partitioned with nth_element.
constexpr std::int64_t kHeapRatio = 16;

struct SliceGeometry {
  std::int64_t len;    // axis size
  std::int64_t inner;  // elements after the axis
  std::int64_t k;
  bool largest;
  bool sorted;
};

template <class T, bool Largest>
void top_slices(const T* x, T* vals_out, std::int32_t* idx_out, const SliceGeometry& g, std::size_t s_begin,
                std::size_t s_end) {
  const std::int64_t n = g.len, k = g.k, inner = g.inner;
  std::vector<T> buf(inner == 1 ? 0 : static_cast<std::size_t>(n));
  std::vector<std::int32_t> order(static_cast<std::size_t>(n));
  for (std::size_t s = s_begin; s < s_end; ++s) {
    const std::int64_t o = static_cast<std::int64_t>(s) / inner;
    const std::int64_t i = static_cast<std::int64_t>(s) % inner;
    const T* src = x + o * n * inner + i;
    const T* v = src;
    if (inner != 1) {
      for (std::int64_t j = 0; j < n; ++j) buf[static_cast<std::size_t>(j)] = src[j * inner];
      v = buf.data();
    }
    // a before b: a ranks higher (lower for smallest), lower index on ties.
    auto before = [v](std::int32_t a, std::int32_t b) {
      const bool a_over = Largest ? ranks_above(v[a], v[b]) : ranks_above(v[b], v[a]);
      const bool b_over = Largest ? ranks_above(v[b], v[a]) : ranks_above(v[a], v[b]);
      return a_over || (!b_over && a < b);
    };
    T* vo = vals_out + o * k * inner + i;
    std::int32_t* io = idx_out + o * k * inner + i;
    if (k == 1) {
      std::int32_t best = 0;
      for (std::int32_t j = 1; j < static_cast<std::int32_t>(n); ++j)
        if (before(j, best)) best = j;
      vo[0] = v[best];
      io[0] = best;
      continue;
    }
    if (k * kHeapRatio <= n) {
      // Few chosen: a heap of the k best with the weakest on top; most
      // elements are turned away by one comparison with it.
      const auto heap_end = order.begin() + k;
      for (std::int32_t j = 0; j < static_cast<std::int32_t>(k); ++j) order[static_cast<std::size_t>(j)] = j;
      std::make_heap(order.begin(), heap_end, before);
      for (std::int32_t j = static_cast<std::int32_t>(k); j < static_cast<std::int32_t>(n); ++j) {
        // Every index in the heap is below j, so j goes before the weakest
        // exactly when its value ranks strictly higher.
        const T w = v[order[0]];
        if (!(Largest ? ranks_above(v[j], w) : ranks_above(w, v[j]))) continue;
        std::pop_heap(order.begin(), heap_end, before);
        *(heap_end - 1) = j;
        std::push_heap(order.begin(), heap_end, before);
      }
      if (g.sorted) std::sort_heap(order.begin(), heap_end, before);
    } else {
      for (std::int32_t j = 0; j < static_cast<std::int32_t>(n); ++j) order[static_cast<std::size_t>(j)] = j;
      if (k < n) std::nth_element(order.begin(), order.begin() + k, order.end(), before);
      if (g.sorted) std::sort(order.begin(), order.begin() + k, before);
    }
    for (std::int64_t j = 0; j < k; ++j) {
      const std::int32_t at = order[static_cast<std::size_t>(j)];
      vo[j * inner] = v[at];
      io[j * inner] = at;
    }
  }
}

}  // namespace

RunResult<OpOutputs> TopK::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* xt = SUPPORT_TRY(inputs.tensor(0));
  std::int64_t k = 0;
  if (inputs.has(1)) {
    k = SUPPORT_TRY(read_scalar_int(*SUPPORT_TRY(inputs.tensor(1)), "k"));
  } else if (p_.k) {
    k = *p_.k;
  } else {
    return support::err(RunError::missing_input("input 1 (k) is missing"));
  }
  const std::size_t axis = SUPPORT_TRY(resolve_axis(p_.axis, xt->rank()));
  const std::int64_t n = xt->dim(axis);
  if (k < 0) return support::err(RunError::invalid("k must not be negative, got " + std::to_string(k)));
  if (k > n)
    return support::err(RunError::invalid("k " + std::to_string(k) + " is larger than the size " +
                                          std::to_string(n) + " of axis " + std::to_string(axis)));
  if (n > std::numeric_limits<std::int32_t>::max())
    return support::err(
        RunError::too_large("axis of size " + std::to_string(n) + " is too long for int32 indices"));
  Shape shape = xt->shape();
  shape[axis] = k;
  Tensor values = SUPPORT_TRY(Tensor::empty(xt->dtype(), shape));
  Tensor indices = SUPPORT_TRY(Tensor::empty(DataType::Int32, shape));
  OpOutputs out;
  if (values.numel() > 0) {
    const Tensor x = SUPPORT_TRY(packed(*xt));
    SliceGeometry g{n, 1, k, p_.largest, p_.sorted};
    std::int64_t outer = 1;
    for (std::size_t a = 0; a < axis; ++a) outer *= x.dim(a);
    for (std::size_t a = axis + 1; a < x.rank(); ++a) g.inner *= x.dim(a);
    const std::int64_t slices = outer * g.inner;
    std::int32_t* io = indices.mutable_data<std::int32_t>();
    detail::visit_type(x.dtype(), [&](auto tag) {
      using T = decltype(tag);
      const T* xp = x.data<T>();
      T* vo = values.mutable_data<T>();
      auto body = [&](std::size_t b, std::size_t e) {
        if (g.largest)
          top_slices<T, true>(xp, vo, io, g, b, e);
        else
          top_slices<T, false>(xp, vo, io, g, b, e);
      };
      if (slices > 1 && x.numel() >= detail::kParallelMin) {
        const auto grain = static_cast<std::size_t>(std::max<std::int64_t>(1, detail::kParallelMin / 4 / n));
        pool::parallel_for(0, static_cast<std::size_t>(slices), grain, body);
      } else {
        body(0, static_cast<std::size_t>(slices));
      }
    });
  }
  out.push_back(std::move(values));
  out.push_back(std::move(indices));
  return out;
}

}  // namespace mdlx::ops
