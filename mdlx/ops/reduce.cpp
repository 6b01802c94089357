/*
 * Implements the ONNX Reduce family for float and int32 inputs. run marks the reduced axes, skips
 * size-1 axes, and merges neighbouring axes that are alike into groups. reduce_typed then makes
 * one pass per reduced group, innermost first. Each pass writes a fresh buffer with that group
 * collapsed and only the first pass applies the squaring map. reduce_pass picks between contiguous
 * rows with eight accumulators and chunked columns, and splits the work over the pool once a pass
 * reaches kParallelElems. reduce_kind finishes Mean by dividing by the count and L2 with a square
 * root, and empty inputs are filled by fill_empty.
 */
#include "mdlx/ops/reduce.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "mdlx/ops/shape_args.h"
#include "mdlx/ops/strided_copy.h"
#include "mdlx/pool.h"

namespace mdlx::ops {
namespace {

// Below this many input elements a pass stays on the calling thread.
constexpr std::int64_t kParallelElems = 1 << 16;
// Columns per work item when reducing over an outer axis.
constexpr std::int64_t kColumnChunk = 2048;

// For int32, adding as uint32 wraps mod 2^32 instead of overflowing a signed type; INT32_MAX + 1
// gives INT32_MIN.
template <class T>
T wrap_add(T a, T b) {
  if constexpr (std::is_same_v<T, std::int32_t>) {
    return static_cast<T>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  } else {
    return a + b;
  }
}

// Multiplication wraps in the same way, through uint32.
template <class T>
T wrap_mul(T a, T b) {
  if constexpr (std::is_same_v<T, std::int32_t>) {
    return static_cast<T>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
  } else {
    return a * b;
  }
}

enum class Combine { Add, Mul, Max, Min };

template <class T, Combine C>
inline T combine(T a, T b) {
  if constexpr (C == Combine::Add) return wrap_add(a, b);
  if constexpr (C == Combine::Mul) return wrap_mul(a, b);
  if constexpr (C == Combine::Max) return b > a ? b : a;
  if constexpr (C == Combine::Min) return b < a ? b : a;
}

// Each starting value leaves any element unchanged: 0, 1, -inf or int lowest for Max, and +inf or
// int max for Min.
template <class T, Combine C>
constexpr T identity() {
  if constexpr (C == Combine::Add) return T{0};
  if constexpr (C == Combine::Mul) return T{1};
  if constexpr (C == Combine::Max)
    return std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity()
                                                : std::numeric_limits<T>::lowest();
  if constexpr (C == Combine::Min)
    return std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity()
                                                : std::numeric_limits<T>::max();
}

// out[o][i] = combine over r of map(in[o][r][i]); out has outer * inner
// elements. Square selects the element map x * x (first pass of L2 and
// SumSquare).
template <class T, Combine C, bool Square>
void reduce_pass(const T* in, T* out, std::int64_t outer, std::int64_t len, std::int64_t inner) {
  // The map squares each element only in the first pass of SumSquare and L2.
  auto map = [](T x) { return Square ? wrap_mul(x, x) : x; };
  const bool parallel = outer * len * inner >= kParallelElems;
  // With inner 1 the reduced elements of each output are contiguous.
  if (inner == 1) {
    // Rows: eight independent accumulators keep the loop vectorisable.
    auto rows = [&](std::size_t b, std::size_t e) {
      for (std::size_t o = b; o < e; ++o) {
        const T* x = in + static_cast<std::int64_t>(o) * len;
        // The eight accumulators combine elements in a different order from a left-to-right loop,
        // so float sums can differ in the last bits.
        T acc[8];
        for (T& a : acc) a = identity<T, C>();
        std::int64_t i = 0;
        for (; i + 8 <= len; i += 8)
          for (int k = 0; k < 8; ++k) acc[k] = combine<T, C>(acc[k], map(x[i + k]));
        // Elements left over after the last group of eight go into acc[0].
        for (; i < len; ++i) acc[0] = combine<T, C>(acc[0], map(x[i]));
        T r = acc[0];
        for (int k = 1; k < 8; ++k) r = combine<T, C>(r, acc[k]);
        out[o] = r;
      }
    };
    if (parallel && outer > 1) {
      // Each task covers about kParallelElems inputs; with len 1000 that is 65 rows.
      const auto grain = static_cast<std::size_t>(
          std::max<std::int64_t>(1, kParallelElems / std::max<std::int64_t>(len, 1)));
      pool::parallel_for(0, static_cast<std::size_t>(outer), grain, rows);
    } else {
      rows(0, static_cast<std::size_t>(outer));
    }
    return;
  }
  // Columns: accumulate whole rows of `inner` values, unit stride.
  const std::int64_t chunks = (inner + kColumnChunk - 1) / kColumnChunk;
  // Item t covers output row t / chunks and a 2048-wide column slice. With inner 5000 there are 3
  // chunks, so item 4 covers row 1, columns 2048 to 4095.
  auto cols = [&](std::size_t b, std::size_t e) {
    for (std::size_t item = b; item < e; ++item) {
      const std::int64_t o = static_cast<std::int64_t>(item) / chunks;
      const std::int64_t c0 = (static_cast<std::int64_t>(item) % chunks) * kColumnChunk;
      const std::int64_t c1 = std::min(inner, c0 + kColumnChunk);
      T* acc = out + o * inner;
      // Each item clears only its own slice, so items never share accumulators.
      for (std::int64_t i = c0; i < c1; ++i) acc[i] = identity<T, C>();
      for (std::int64_t r = 0; r < len; ++r) {
        const T* x = in + (o * len + r) * inner;
        for (std::int64_t i = c0; i < c1; ++i) acc[i] = combine<T, C>(acc[i], map(x[i]));
      }
    }
  };
  // One item per outer index and column chunk.
  const auto items = static_cast<std::size_t>(outer * chunks);
  if (parallel && items > 1) {
    pool::parallel_for(0, items, 1, cols);
  } else {
    cols(0, items);
  }
}

// A run of adjacent axes that are all reduced or all kept, merged into one dim whose size is the
// product of theirs.
struct Group {
  std::int64_t size;
  bool reduced;
};

template <class T, Combine C, bool Square>
RunResult<Tensor> reduce_typed(const Tensor& x, const std::vector<Group>& groups, Shape out_shape) {
  // One pass per reduced group, innermost first; the first maps elements.
  std::vector<Group> g = groups;
  // cur starts as x and is replaced by each pass's output.
  Tensor cur = x;
  bool first = true;
  // outer and inner are the products of the groups before and after `at`. Erasing the group after
  // its pass means later passes see it collapsed to nothing.
  auto pass = [&](std::size_t at) -> RunResult<void> {
    std::int64_t outer = 1, inner = 1;
    for (std::size_t k = 0; k < at; ++k) outer *= g[k].size;
    for (std::size_t k = at + 1; k < g.size(); ++k) inner *= g[k].size;
    Tensor next = SUPPORT_TRY(Tensor::empty(x.dtype(), {outer * inner}));
    // Later passes combine partial results that are already mapped, so only the first pass
    // squares.
    if (first) {
      reduce_pass<T, C, Square>(cur.data<T>(), next.mutable_data<T>(), outer, g[at].size, inner);
    } else {
      reduce_pass<T, C, false>(cur.data<T>(), next.mutable_data<T>(), outer, g[at].size, inner);
    }
    first = false;
    cur = std::move(next);
    g.erase(g.begin() + static_cast<std::ptrdiff_t>(at));
    return support::ok;
  };
  // Going from the last group backwards, erasing at `at` never shifts the earlier groups still to
  // be visited.
  for (std::size_t at = g.size(); at-- > 0;)
    if (g[at].reduced) SUPPORT_TRY(pass(at));
  // Only size-1 axes were reduced: still map every element once.
  if (first) {
    // A leading size-1 reduced group yields a pass with outer 1 and len 1, mapping each element
    // without combining any. This also covers the noop case, where no axis is reduced.
    g.insert(g.begin(), Group{1, true});
    SUPPORT_TRY(pass(0));
  }
  // The collapsed buffer holds exactly the product of the kept dims, which is what out_shape
  // holds.
  return cur.reshape(std::move(out_shape));
}

template <class T>
RunResult<Tensor> reduce_kind(ReduceKind kind, const Tensor& x, const std::vector<Group>& groups,
                              Shape out_shape, std::int64_t count) {
  Tensor out;
  switch (kind) {
    case ReduceKind::Sum:
    case ReduceKind::Mean:
      // Mean starts as a sum and is divided by the count below.
      out = SUPPORT_TRY((reduce_typed<T, Combine::Add, false>(x, groups, out_shape)));
      break;
    case ReduceKind::SumSquare:
    case ReduceKind::L2:
      // L2 starts as a sum of squares and gets its square root below.
      out = SUPPORT_TRY((reduce_typed<T, Combine::Add, true>(x, groups, out_shape)));
      break;
    case ReduceKind::Prod:
      out = SUPPORT_TRY((reduce_typed<T, Combine::Mul, false>(x, groups, out_shape)));
      break;
    case ReduceKind::Max:
      out = SUPPORT_TRY((reduce_typed<T, Combine::Max, false>(x, groups, out_shape)));
      break;
    case ReduceKind::Min:
      out = SUPPORT_TRY((reduce_typed<T, Combine::Min, false>(x, groups, out_shape)));
      break;
  }
  if (kind == ReduceKind::Mean || kind == ReduceKind::L2) {
    T* p = out.mutable_data<T>();
    const std::int64_t n = out.numel();
    if (kind == ReduceKind::Mean) {
      if constexpr (std::is_floating_point_v<T>) {
        const T c = static_cast<T>(count);
        for (std::int64_t i = 0; i < n; ++i) p[i] /= c;
      } else {
        // Integer Mean truncates toward zero: a sum of -7 over 2 gives -3.
        for (std::int64_t i = 0; i < n; ++i) p[i] = count ? static_cast<T>(p[i] / count) : T{0};
      }
    } else {
      // The square root is taken in double and the cast back truncates for int32; 10 gives 3.
      for (std::int64_t i = 0; i < n; ++i) p[i] = static_cast<T>(std::sqrt(static_cast<double>(p[i])));
    }
  }
  return out;
}

// The value every output takes when the input has no elements. Mean gives NaN for float and 0 for
// int32, and Max and Min use the combine identities.
template <class T>
void fill_empty(ReduceKind kind, Tensor& out) {
  T v{0};
  switch (kind) {
    case ReduceKind::Sum:
    case ReduceKind::SumSquare:
    case ReduceKind::L2: v = T{0}; break;
    case ReduceKind::Prod: v = T{1}; break;
    case ReduceKind::Max: v = identity<T, Combine::Max>(); break;
    case ReduceKind::Min: v = identity<T, Combine::Min>(); break;
    case ReduceKind::Mean:
      v = std::numeric_limits<T>::has_quiet_NaN ? std::numeric_limits<T>::quiet_NaN() : T{0};
      break;
  }
  T* p = out.mutable_data<T>();
  std::fill(p, p + out.numel(), v);
}

}  // namespace

std::string_view Reduce::name() const {
  switch (kind_) {
    case ReduceKind::Mean: return "ReduceMean";
    case ReduceKind::Sum: return "ReduceSum";
    case ReduceKind::Max: return "ReduceMax";
    case ReduceKind::Min: return "ReduceMin";
    case ReduceKind::L2: return "ReduceL2";
    case ReduceKind::Prod: return "ReduceProd";
    case ReduceKind::SumSquare: return "ReduceSumSquare";
  }
  return "Reduce";
}

RunResult<OpOutputs> Reduce::run(OpInputs& inputs, const OpContext&) const {
  // The axes come from input 1 or the attribute; none at all gives an empty list.
  const std::vector<std::int64_t> axes =
      SUPPORT_TRY(axes_operand(inputs, 1, p_.axes)).value_or(std::vector<std::int64_t>{});
  Tensor x = SUPPORT_TRY(inputs.take_tensor(0));
  if (x.dtype() != DataType::Float && x.dtype() != DataType::Int32)
    return support::err(
        RunError::unsupported(std::string(data_type_name(x.dtype())) + " inputs are not supported"));
  const std::size_t r = x.rank();
  // No axes with noop_with_empty_axes reduces nothing, but the squaring
  // kinds still map every element (x * x, |x|), as onnxruntime does.
  const bool noop = axes.empty() && p_.noop_with_empty_axes;
  // Only the squaring kinds change values when nothing is reduced.
  const bool maps = kind_ == ReduceKind::L2 || kind_ == ReduceKind::SumSquare;
  if (noop && !maps) return single_output(std::move(x));
  // With no axes and no noop, every axis is reduced. In the noop case of the squaring kinds no
  // axis is reduced, so reduce_typed takes its mapping-only path.
  std::vector<bool> reduced(r, axes.empty() && !noop);
  for (std::size_t a : SUPPORT_TRY(resolve_axes(axes, r))) reduced[a] = true;

  Shape out_shape;
  std::vector<Group> groups;
  std::int64_t count = 1;
  for (std::size_t a = 0; a < r; ++a) {
    const std::int64_t d = x.dim(a);
    if (reduced[a]) {
      // The count saturates at the int64 maximum instead of overflowing.
      if (__builtin_mul_overflow(count, d, &count)) count = std::numeric_limits<std::int64_t>::max();
      if (p_.keep_dims) out_shape.push_back(1);
    } else {
      out_shape.push_back(d);
    }
    // Size-1 axes do not affect the memory layout, so they are left out of the groups. An empty
    // input builds no groups at all.
    if (d == 1 || x.numel() == 0) continue;
    // For x [2, 3, 4, 1, 5] with axes {1, 2}, the groups are 2 kept, 12 reduced and 5 kept, with
    // count 12. keep_dims gives [2, 1, 1, 1, 5], and without it the shape is [2, 1, 5].
    if (!groups.empty() && groups.back().reduced == reduced[a]) {
      groups.back().size *= d;
    } else {
      groups.push_back({d, reduced[a]});
    }
  }
  Tensor out;
  // With no elements to reduce, the output is allocated and filled with the empty reduction's
  // value instead.
  if (x.numel() == 0) {
    // Nothing to combine: every output is the empty reduction's value.
    out = SUPPORT_TRY(Tensor::empty(x.dtype(), std::move(out_shape)));
    if (x.dtype() == DataType::Float) {
      fill_empty<float>(kind_, out);
    } else {
      fill_empty<std::int32_t>(kind_, out);
    }
    return single_output(std::move(out));
  }
  x = SUPPORT_TRY(packed(x));
  // Float and int32 share the same code path, instantiated per element type.
  if (x.dtype() == DataType::Float) {
    out = SUPPORT_TRY(reduce_kind<float>(kind_, x, groups, std::move(out_shape), count));
  } else {
    out = SUPPORT_TRY(reduce_kind<std::int32_t>(kind_, x, groups, std::move(out_shape), count));
  }
  return single_output(std::move(out));
}

}  // namespace mdlx::ops
