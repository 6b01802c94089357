#include "mdlx/ops/strided_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mdlx/pool.h"

namespace mdlx::ops {
namespace {

// Below this many bytes a copy stays on the calling thread.
constexpr std::int64_t kParallelBytes = 256 * 1024;
// Tile edge for the transposing copy (16 x 16 four-byte elements: 1 KiB).
constexpr std::int64_t kTile = 16;

struct Plan {
  std::vector<std::int64_t> sizes;    // merged axes, outermost first
  std::vector<std::int64_t> strides;  // source strides, in elements
};

// Drops size-1 axes and merges neighbours that are contiguous in the source
// (the destination is packed, so they always are there).
Plan merge_axes(const Tensor& src) {
  Plan p;
  for (std::size_t i = 0; i < src.rank(); ++i) {
    const std::int64_t n = src.dim(i), s = src.strides()[i];
    if (n == 1) continue;
    if (!p.sizes.empty() && p.strides.back() == s * n) {
      p.sizes.back() *= n;
      p.strides.back() = s;
    } else {
      p.sizes.push_back(n);
      p.strides.push_back(s);
    }
  }
  if (p.sizes.empty()) {
    p.sizes.push_back(1);
    p.strides.push_back(1);
  }
  return p;
}

// The source offset of the outer index `linear` over axes [0, count) of the
// plan except `skip`, and that index's digits.
std::int64_t start_offset(const Plan& p, std::size_t count, std::size_t skip, std::int64_t linear,
                          std::vector<std::int64_t>& idx) {
  std::int64_t off = 0;
  for (std::size_t ax = count; ax-- > 0;) {
    if (ax == skip) continue;
    idx[ax] = linear % p.sizes[ax];
    linear /= p.sizes[ax];
    off += idx[ax] * p.strides[ax];
  }
  return off;
}

// Moves the odometer over axes [0, count) except `skip` one step.
void advance(const Plan& p, std::size_t count, std::size_t skip, std::vector<std::int64_t>& idx,
             std::int64_t& off) {
  for (std::size_t ax = count; ax-- > 0;) {
    if (ax == skip) continue;
    off += p.strides[ax];
    if (++idx[ax] < p.sizes[ax]) return;
    off -= p.strides[ax] * p.sizes[ax];
    idx[ax] = 0;
  }
}

// The destination offset of outer index digits (packed layout).
std::int64_t dst_offset(const Plan& p, const std::vector<std::int64_t>& idx, std::size_t count) {
  std::int64_t off = 0;
  for (std::size_t ax = 0; ax < count; ++ax) off = off * p.sizes[ax] + idx[ax];
  return off;
}

template <class T>
void copy_typed(const Tensor& src, T* dst) {
  const T* base = static_cast<const T*>(src.raw_data());
  const Plan p = merge_axes(src);
  const std::size_t r = p.sizes.size();
  const std::int64_t n = p.sizes[r - 1];
  const std::int64_t s = p.strides[r - 1];
  const std::int64_t total = src.numel();
  const bool parallel = total * static_cast<std::int64_t>(sizeof(T)) >= kParallelBytes;
  const std::size_t none = r;  // no skipped axis

  // A unit-stride axis other than the innermost makes this a transpose.
  std::size_t tr = none;
  if (s != 1 && n >= 2) {
    for (std::size_t ax = 0; ax + 1 < r; ++ax)
      if (p.strides[ax] == 1) tr = ax;
  }

  if (tr == none) {
    // Rows along the innermost axis; outer = every other axis.
    const std::int64_t rows = total / n;
    auto body = [&](std::size_t b, std::size_t e) {
      std::vector<std::int64_t> idx(r, 0);
      std::int64_t off = start_offset(p, r - 1, none, static_cast<std::int64_t>(b), idx);
      T* out = dst + static_cast<std::int64_t>(b) * n;
      for (std::size_t row = b; row < e; ++row) {
        const T* in = base + off;
        if (s == 1) {
          std::memcpy(out, in, static_cast<std::size_t>(n) * sizeof(T));
        } else if (s == 0) {
          std::fill(out, out + n, *in);
        } else {
          for (std::int64_t i = 0; i < n; ++i) out[i] = in[i * s];
        }
        out += n;
        advance(p, r - 1, none, idx, off);
      }
    };
    if (parallel && rows > 1) {
      const auto grain = static_cast<std::size_t>(
          std::max<std::int64_t>(1, kParallelBytes / 4 / (n * static_cast<std::int64_t>(sizeof(T)))));
      pool::parallel_for(0, static_cast<std::size_t>(rows), grain, body);
    } else {
      body(0, static_cast<std::size_t>(rows));
    }
    return;
  }

  // Transpose: tiles over (axis tr, innermost axis); work items are
  // (outer index over the other axes, block of axis tr).
  const std::int64_t m = p.sizes[tr];
  std::int64_t inner_after_tr = 1;  // destination stride of axis tr
  for (std::size_t ax = tr + 1; ax < r; ++ax) inner_after_tr *= p.sizes[ax];
  const std::int64_t blocks = (m + kTile - 1) / kTile;
  const std::int64_t outer = total / (m * n);
  auto body = [&](std::size_t b, std::size_t e) {
    std::vector<std::int64_t> idx(r, 0);
    for (std::size_t item = b; item < e; ++item) {
      const auto o = static_cast<std::int64_t>(item) / blocks;
      const std::int64_t j0 = (static_cast<std::int64_t>(item) % blocks) * kTile;
      const std::int64_t j1 = std::min(m, j0 + kTile);
      const std::int64_t off = start_offset(p, r - 1, tr, o, idx);
      idx[tr] = 0;
      const std::int64_t dbase = dst_offset(p, idx, r - 1) * n;
      for (std::int64_t l0 = 0; l0 < n; l0 += kTile) {
        const std::int64_t l1 = std::min(n, l0 + kTile);
        for (std::int64_t j = j0; j < j1; ++j) {
          const T* in = base + off + j;
          T* out = dst + dbase + j * inner_after_tr;
          for (std::int64_t l = l0; l < l1; ++l) out[l] = in[l * s];
        }
      }
    }
  };
  const auto items = static_cast<std::size_t>(outer * blocks);
  if (parallel && items > 1) {
    pool::parallel_for(0, items, 4, body);
  } else {
    body(0, items);
  }
}

}  // namespace

void copy_strided(const Tensor& src, void* dst) {
  if (src.numel() == 0) return;
  if (src.element_size() == 4) {
    copy_typed(src, static_cast<std::uint32_t*>(dst));
  } else {
    copy_typed(src, static_cast<std::uint8_t*>(dst));
  }
}

RunResult<Tensor> packed(const Tensor& src) {
  if (src.is_contiguous()) return src;
  return packed_copy(src);
}

RunResult<Tensor> packed_copy(const Tensor& src) {
  Tensor out = SUPPORT_TRY(Tensor::empty(src.dtype(), src.shape()));
  copy_strided(src, out.mutable_raw_data());
  return out;
}

}  // namespace mdlx::ops
