// The transposed convolution: one GEMM of the transposed weights with the
// input, then either a move of each finished tile to its output pixels
// (taps that never overlap) or a column matrix summed into the output.
#include <algorithm>

#include "mdlx/kernels/conv.h"
#include "mdlx/kernels/gemm_driver.h"
#include "mdlx/kernels/simd_avx2.h"
#include "mdlx/pool.h"

namespace mdlx::kernels {

using namespace detail;

bool ConvTranspose2dParams::valid() const {
  return in_channels > 0 && out_channels > 0 && kernel_h > 0 && kernel_w > 0 && stride_h > 0 &&
         stride_w > 0 && dilation_h > 0 && dilation_w > 0 && groups > 0 && in_channels % groups == 0 &&
         out_channels % groups == 0;
}

namespace {
std::size_t transposed_out(std::size_t in, std::size_t pad_a, std::size_t pad_b, std::size_t kernel,
                           std::size_t stride, std::size_t dilation, std::size_t out_pad) {
  if (in == 0) return 0;
  std::size_t full = (in - 1) * stride + dilation * (kernel - 1) + out_pad + 1;
  return full > pad_a + pad_b ? full - pad_a - pad_b : 0;
}
}  // namespace

std::size_t ConvTranspose2dParams::out_h(std::size_t in_h) const {
  return transposed_out(in_h, pad_top, pad_bottom, kernel_h, stride_h, dilation_h, output_padding_h);
}
std::size_t ConvTranspose2dParams::out_w(std::size_t in_w) const {
  return transposed_out(in_w, pad_left, pad_right, kernel_w, stride_w, dilation_w, output_padding_w);
}

ConvTranspose2d ConvTranspose2d::create(const ConvTranspose2dParams& params, const float* weights,
                                        const float* bias, Activation activation) {
  if (!params.valid() || weights == nullptr) precondition_failed("ConvTranspose2d: invalid parameters");
  ConvTranspose2d c;
  c.p_ = params;
  c.activation_ = activation;
  if (bias != nullptr) c.bias_.assign(bias, bias + params.out_channels);
  std::size_t cin_g = params.in_channels / params.groups;
  std::size_t rows = params.out_channels / params.groups * params.kernel_h * params.kernel_w;
  if (bias != nullptr)
    for (std::size_t r = 0; r < params.groups * rows; ++r)
      c.row_bias_.push_back(bias[r / (params.kernel_h * params.kernel_w)]);
  // Weights are [in][out/g * kh * kw]; the GEMM needs their transpose.
  for (std::size_t g = 0; g < params.groups; ++g)
    c.packed_.push_back(PackedA::pack(MatrixView::transposed(weights + g * cin_g * rows, rows), rows, cin_g));
  return c;
}

namespace {

// Whether every output pixel takes at most one kernel tap: the stride is
// at least the dilated kernel along both axes.
bool taps_disjoint(const ConvTranspose2dParams& p) {
  return p.stride_h >= p.dilation_h * (p.kernel_h - 1) + 1 &&
         p.stride_w >= p.dilation_w * (p.kernel_w - 1) + 1;
}

// Whether the taps also leave no output pixel out: contiguous taps (no
// dilation) as many as the stride, and no more output padding than the
// end pads crop.
bool taps_cover(const ConvTranspose2dParams& p) {
  auto axis = [](std::size_t kernel, std::size_t stride, std::size_t dilation) {
    return stride == kernel && (dilation == 1 || kernel == 1);
  };
  return axis(p.kernel_h, p.stride_h, p.dilation_h) && axis(p.kernel_w, p.stride_w, p.dilation_w) &&
         p.output_padding_h <= p.pad_bottom && p.output_padding_w <= p.pad_right;
}

// out[2i] = even[i], out[2i + 1] = odd[i] for i in [0, in_w): the two taps
// of a 2-wide, stride-2 kernel row into one output row.
MDLX_AVX2 void scatter_pairs_avx2(const float* even, const float* odd, std::size_t in_w, float* out) {
  std::size_t iw = 0;
  for (; iw + 8 <= in_w; iw += 8) {
    __m256 a = _mm256_loadu_ps(even + iw), b = _mm256_loadu_ps(odd + iw);
    __m256 lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b);
    _mm256_storeu_ps(out + 2 * iw, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(out + 2 * iw + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  for (; iw < in_w; ++iw) {
    out[2 * iw] = even[iw];
    out[2 * iw + 1] = odd[iw];
  }
}

}  // namespace

// Disjoint taps: each tile of the product (rows: output channel and tap,
// columns: whole input rows) is finished in the micro-kernel's write-out
// (bias, activation) and then moved to its output pixels, so no column
// matrix of the whole image is ever made.
void ConvTranspose2d::run_disjoint(const float* x, std::size_t batch, std::size_t in_h, std::size_t in_w,
                                   float* y, Isa isa) const {
  const std::size_t out_h = p_.out_h(in_h), out_w = p_.out_w(in_w);
  const std::size_t groups = p_.groups, cin_g = p_.in_channels / groups, cout_g = p_.out_channels / groups;
  const std::size_t kh = p_.kernel_h, kw = p_.kernel_w, kk = kh * kw;
  const std::size_t m = cout_g * kk, n = in_h * in_w;
  if (!taps_cover(p_)) {
    // Pixels no tap reaches hold the activated bias.
    pool::parallel_for(0, batch * p_.out_channels, 1, [&](std::size_t c0, std::size_t c1) {
      for (std::size_t c = c0; c < c1; ++c) {
        const float v = activation_.apply(bias_.empty() ? 0.0f : bias_[c % p_.out_channels]);
        std::fill(y + c * out_h * out_w, y + (c + 1) * out_h * out_w, v);
      }
    });
  }
  // Tiles: up to 96 product rows by whole input rows, at least ~256 columns.
  const std::size_t m_tiles = (m + 95) / 96;
  const std::size_t mb = round_up((m + m_tiles - 1) / m_tiles, kMR);
  const std::size_t band = std::min(in_h, std::max<std::size_t>(1, 256 / in_w));
  const std::size_t bands = (in_h + band - 1) / band;
  const std::size_t ld = round_up(band * in_w, kNR);
  const std::size_t tasks = batch * groups * bands * m_tiles;
  const MicroKernel mk = micro_kernel(isa);
  const bool pairs = usable(isa) == Isa::Avx2 && kw == 2 && p_.stride_w == 2 && p_.dilation_w == 1 &&
                     p_.pad_left == 0 && out_w >= 2 * in_w;
  ScratchSlots slots(mb * ld + (mb + kNR) * kKC);
  pool::parallel_for(0, tasks, 1, [&](std::size_t t0, std::size_t t1) {
    float* tile = slots.get();
    float* gemm_scratch = tile + mb * ld;
    for (std::size_t t = t0; t < t1; ++t) {
      const std::size_t mt = t % m_tiles, bi = (t / m_tiles) % bands, item = t / (m_tiles * bands);
      const std::size_t b = item / groups, g = item % groups;
      const std::size_t i0 = mt * mb, i1 = std::min(m, i0 + mb);
      const std::size_t ih0 = bi * band, ih1 = std::min(in_h, ih0 + band);
      const std::size_t cols = (ih1 - ih0) * in_w;
      const float* xg = x + (b * p_.in_channels + g * cin_g) * n + ih0 * in_w;
      Epilogue ep;
      ep.activation = activation_;
      if (!row_bias_.empty()) {
        ep.bias_kind = BiasKind::PerRow;
        ep.bias = row_bias_.data() + g * m + i0;
      }
      run_tile(PrepackedA{packed_[g].data() + (i0 / kMR) * cin_g * kMR, cin_g},
               StridedB{MatrixView::row_major(xg, n), cols}, cin_g, 0, i1 - i0, 0, cols, tile, ld, ep, mk,
               gemm_scratch);
      float* yb = y + (b * p_.out_channels + g * cout_g) * out_h * out_w;
      for (std::size_t r = i0; r < i1; ++r) {
        const std::size_t co = r / kk, ki = (r % kk) / kw, kj = r % kw;
        const float* src = tile + (r - i0) * ld;
        // Tiles start at even rows (mb is a multiple of kMR), so with two
        // taps per kernel row the kj = 1 row is always the next one.
        if (pairs && kj == 1) continue;  // written with its kj = 0 partner
        for (std::size_t ih = ih0; ih < ih1; ++ih, src += in_w) {
          const long oh =
              static_cast<long>(ih * p_.stride_h + ki * p_.dilation_h) - static_cast<long>(p_.pad_top);
          if (oh < 0 || oh >= static_cast<long>(out_h)) continue;
          float* yr = yb + (co * out_h + static_cast<std::size_t>(oh)) * out_w;
          if (pairs) {
            scatter_pairs_avx2(src, src + ld, in_w, yr);
            continue;
          }
          const long off = static_cast<long>(kj * p_.dilation_w) - static_cast<long>(p_.pad_left);
          for (std::size_t iw = 0; iw < in_w; ++iw) {
            const long ow = static_cast<long>(iw * p_.stride_w) + off;
            if (ow >= 0 && ow < static_cast<long>(out_w)) yr[ow] = src[iw];
          }
        }
      }
    }
  });
}

void ConvTranspose2d::run(const float* x, std::size_t batch, std::size_t in_h, std::size_t in_w, float* y,
                          Isa isa) const {
  std::size_t out_h = p_.out_h(in_h), out_w = p_.out_w(in_w);
  if (batch == 0 || out_h == 0 || out_w == 0) return;
  if (taps_disjoint(p_)) {
    run_disjoint(x, batch, in_h, in_w, y, isa);
    return;
  }
  std::size_t groups = p_.groups;
  std::size_t cin_g = p_.in_channels / groups, cout_g = p_.out_channels / groups;
  std::size_t kk = p_.kernel_h * p_.kernel_w;
  std::size_t m = cout_g * kk, n = in_h * in_w;
  AlignedFloats cols = aligned_floats(groups * m * n);
  TilePlan plan = plan_tiles(groups, m, n, cin_g);
  MicroKernel mk = micro_kernel(isa);
  for (std::size_t b = 0; b < batch; ++b) {
    const float* xb = x + b * p_.in_channels * n;
    for_each_tile(
        groups, plan, m, n,
        [&](std::size_t g, std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1, float* scratch) {
          run_tile(PrepackedA{packed_[g].data(), cin_g},
                   StridedB{MatrixView::row_major(xb + g * cin_g * n, n), n}, cin_g, i0, i1, j0, j1,
                   cols.get() + g * m * n, n, Epilogue{}, mk, scratch);
        });
    // col2im: each task owns whole output planes, so no two write one value.
    float* yb = y + b * p_.out_channels * out_h * out_w;
    pool::parallel_for(0, p_.out_channels, 1, [&](std::size_t c0, std::size_t c1) {
      for (std::size_t co = c0; co < c1; ++co) {
        float* yp = yb + co * out_h * out_w;
        float bias = bias_.empty() ? 0.0f : bias_[co];
        std::fill(yp, yp + out_h * out_w, bias);
        std::size_t g = co / cout_g;
        const float* cg = cols.get() + (g * m + (co % cout_g) * kk) * n;
        for (std::size_t ki = 0; ki < p_.kernel_h; ++ki)
          for (std::size_t kj = 0; kj < p_.kernel_w; ++kj) {
            const float* col = cg + (ki * p_.kernel_w + kj) * n;
            long off_h = static_cast<long>(ki * p_.dilation_h) - static_cast<long>(p_.pad_top);
            long off_w = static_cast<long>(kj * p_.dilation_w) - static_cast<long>(p_.pad_left);
            long sw = static_cast<long>(p_.stride_w);
            // Input columns whose output column lands inside [0, out_w).
            long iw_lo = off_w >= 0 ? 0 : (-off_w + sw - 1) / sw;
            long iw_hi =
                std::min<long>(static_cast<long>(in_w), (static_cast<long>(out_w) - 1 - off_w) / sw + 1);
            if (static_cast<long>(out_w) - 1 - off_w < 0) continue;
            for (std::size_t ih = 0; ih < in_h; ++ih) {
              long oh = static_cast<long>(ih * p_.stride_h) + off_h;
              if (oh < 0 || oh >= static_cast<long>(out_h)) continue;
              float* yr = yp + static_cast<std::size_t>(oh) * out_w;
              const float* cr = col + ih * in_w;
              for (long iw = iw_lo; iw < iw_hi; ++iw) yr[iw * sw + off_w] += cr[iw];
            }
          }
        if (activation_.kind != ActivationKind::None || activation_.has_post())
          for (std::size_t i = 0; i < out_h * out_w; ++i) yp[i] = activation_.apply(yp[i]);
      }
    });
  }
}

}  // namespace mdlx::kernels
