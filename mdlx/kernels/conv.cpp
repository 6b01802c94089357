// Conv2d: the parameters, the choice of method, the 1x1 convolution
// through the packed GEMM, and the general path (the input patches packed
// straight into the GEMM: im2col without the matrix).
#include "mdlx/kernels/conv.h"

#include <algorithm>
#include <cstring>

#include "mdlx/kernels/conv_paths.h"
#include "mdlx/kernels/gemm_driver.h"

namespace mdlx::kernels {

using namespace detail;

namespace {

// Returns 0 instead of letting `padded - span` wrap when the padded input is shorter than the
// dilated kernel. Example: in 5, pads 1+1, kernel 3, stride 2, dilation 1 gives span 3, padded 7,
// (7 - 3) / 2 + 1 = 3.
std::size_t conv_out(std::size_t in, std::size_t pad_a, std::size_t pad_b, std::size_t kernel,
                     std::size_t stride, std::size_t dilation) {
  std::size_t span = dilation * (kernel - 1) + 1;
  std::size_t padded = in + pad_a + pad_b;
  if (stride == 0 || padded < span) return 0;
  return (padded - span) / stride + 1;
}

// Where depth row kidx = (channel, ki, kj) of the patch matrix reads from:
// the channel's plane offset and the kernel tap's row and column offsets.
struct PatchRow {
  std::size_t plane;
  long dy, dx;
};

// Entries follow the weight layout (channel, then ki, then kj), so depth row kidx of a B panel
// meets column kidx of the packed A row. Plane offsets are relative to the group's first channel,
// and dy/dx already include the dilation.
std::vector<PatchRow> patch_rows(const Conv2dParams& p, std::size_t cin_g, std::size_t in_h,
                                 std::size_t in_w) {
  std::vector<PatchRow> rows;
  rows.reserve(cin_g * p.kernel_h * p.kernel_w);
  for (std::size_t c = 0; c < cin_g; ++c)
    for (std::size_t ki = 0; ki < p.kernel_h; ++ki)
      for (std::size_t kj = 0; kj < p.kernel_w; ++kj)
        rows.push_back(
            {c * in_h * in_w, static_cast<long>(ki * p.dilation_h), static_cast<long>(kj * p.dilation_w)});
  return rows;
}

// Packs the input patches of one image and group as a [kc][NR] B panel:
// depth row kidx = (channel, ki, kj), column = output pixel.
struct Im2colB {
  const float* x;  // first channel of the group
  const PatchRow* rows;
  std::size_t in_h, in_w, out_w, n;
  std::size_t sh, sw, pt, pl;

  // Fills kc depth rows of kNR floats for output pixels j0 onward and returns `out`. ih0/iw0 are
  // each pixel's top-left input coordinate and go negative inside the padding. Example: out_w 10,
  // stride 1, pt = pl = 1, pixel 12 gives ih0 0, iw0 1.
  const float* panel(std::size_t j0, std::size_t k0, std::size_t kc, float* out) const {
    std::size_t cols = std::min(kNR, n - j0);
    long ih0[kNR], iw0[kNR];
    for (std::size_t c = 0; c < cols; ++c) {
      std::size_t p = j0 + c;
      ih0[c] = static_cast<long>((p / out_w) * sh) - static_cast<long>(pt);
      iw0[c] = static_cast<long>((p % out_w) * sw) - static_cast<long>(pl);
    }
    // When a full panel lies in one output row, every pixel shares ih and their input columns are
    // iw, iw+sw, ..., so bounds are checked once per depth row instead of once per element.
    bool one_row = cols == kNR && j0 / out_w == (j0 + kNR - 1) / out_w;
    const long H = static_cast<long>(in_h), W = static_cast<long>(in_w);
    const long step = static_cast<long>(sw);
    for (std::size_t p = 0; p < kc; ++p) {
      const PatchRow& pr = rows[k0 + p];
      const float* plane = x + pr.plane;
      float* dst = out + p * kNR;
      if (one_row) {
        long ih = ih0[0] + pr.dy;
        // The tap's input row is in the top or bottom padding, so the whole panel row is zero.
        if (ih < 0 || ih >= H) {
          std::memset(dst, 0, kNR * sizeof(float));
          continue;
        }
        const float* row = plane + ih * W;
        long iw = iw0[0] + pr.dx;
        // All kNR columns are inside the row: no per-element checks, and a single memcpy when the
        // columns are contiguous.
        if (iw >= 0 && iw + static_cast<long>(kNR - 1) * step < W) {
          if (step == 1)
            std::memcpy(dst, row + iw, kNR * sizeof(float));
          else
            for (std::size_t c = 0; c < kNR; ++c) dst[c] = row[iw + static_cast<long>(c) * step];
          continue;
        }
        // The panel row straddles the left or right padding: each column is checked.
        for (std::size_t c = 0; c < kNR; ++c) {
          long w = iw + static_cast<long>(c) * step;
          dst[c] = (w >= 0 && w < W) ? row[w] : 0.0f;
        }
        continue;
      }
      // Panels that cross output rows, or the last partial panel, check each pixel. Columns past
      // `cols` are zeroed so the micro-kernel always reads kNR defined values.
      std::size_t c = 0;
      for (; c < cols; ++c) {
        long ih = ih0[c] + pr.dy, iw = iw0[c] + pr.dx;
        dst[c] = (ih >= 0 && ih < H && iw >= 0 && iw < W) ? plane[ih * W + iw] : 0.0f;
      }
      for (; c < kNR; ++c) dst[c] = 0.0f;
    }
    return out;
  }
  static constexpr bool packed = false;
};

}  // namespace

// Nonzero strides and exact division by groups are what the channel and output-size arithmetic
// below relies on.
bool Conv2dParams::valid() const {
  return in_channels > 0 && out_channels > 0 && kernel_h > 0 && kernel_w > 0 && stride_h > 0 &&
         stride_w > 0 && dilation_h > 0 && dilation_w > 0 && groups > 0 && in_channels % groups == 0 &&
         out_channels % groups == 0;
}

std::size_t Conv2dParams::out_h(std::size_t in_h) const {
  return conv_out(in_h, pad_top, pad_bottom, kernel_h, stride_h, dilation_h);
}
std::size_t Conv2dParams::out_w(std::size_t in_w) const {
  return conv_out(in_w, pad_left, pad_right, kernel_w, stride_w, dilation_w);
}

Conv2d Conv2d::create(const Conv2dParams& params, const float* weights, const float* bias,
                      Activation activation) {
  if (!params.valid() || weights == nullptr) precondition_failed("Conv2d: invalid parameters");
  Conv2d c;
  c.p_ = params;
  c.activation_ = activation;
  // Only out_channels bias values are read and copied.
  if (bias != nullptr) c.bias_.assign(bias, bias + params.out_channels);
  std::size_t cin_g = params.in_channels / params.groups, cout_g = params.out_channels / params.groups;
  std::size_t kk = params.kernel_h * params.kernel_w;
  // Each channel is convolved alone with its kk weights, so these weights stay unpacked,
  // out_channels * kk floats, for depthwise_run.
  if (params.groups == params.in_channels && params.groups == params.out_channels) {
    c.method_ = Method::Depthwise;
    c.weights_.assign(weights, weights + params.out_channels * kk);
    return c;
  }
  // With a 1x1 unpadded stride-1 kernel, each image's group input is already the cin_g x (h*w) B
  // matrix; dilation has no effect when kk is 1.
  bool pointwise = kk == 1 && params.stride_h == 1 && params.stride_w == 1 && params.pad_top == 0 &&
                   params.pad_left == 0 && params.pad_bottom == 0 && params.pad_right == 0;
  c.method_ = pointwise ? Method::Pointwise : Method::Direct;
  std::size_t depth = cin_g * kk;
  // Group g's A is the cout_g x depth block starting at g * cout_g * depth, with row stride depth.
  for (std::size_t g = 0; g < params.groups; ++g)
    c.packed_.push_back(
        PackedA::pack(MatrixView::row_major(weights + g * cout_g * depth, depth), cout_g, depth));
  return c;
}

void Conv2d::run(const float* x, std::size_t batch, std::size_t in_h, std::size_t in_w, float* y,
                 Isa isa) const {
  std::size_t out_h = p_.out_h(in_h), out_w = p_.out_w(in_w);
  // An empty output returns before either buffer is touched.
  if (batch == 0 || out_h == 0 || out_w == 0) return;
  if (method_ == Method::Depthwise) {
    depthwise_run(p_, weights_, bias_, activation_, x, batch, in_h, in_w, y, isa);
    return;
  }
  std::size_t groups = p_.groups;
  std::size_t cin_g = p_.in_channels / groups, m = p_.out_channels / groups;
  if (method_ == Method::Pointwise) {
    // Without a wide indirect kernel for this isa, Pointwise falls through to the tiled GEMM
    // below, reading the input through StridedB.
    if (const WideIndirectMicroKernel wide = wide_indirect_micro_kernel(isa)) {
      pointwise_wide_run(p_, packed_, bias_, activation_, x, batch, out_h * out_w, y, wide);
      return;
    }
  }
  // A Direct convolution that direct_fits rejects falls back to packing patches through Im2colB.
  if (method_ == Method::Direct && direct_fits(p_, cin_g, out_w)) {
    direct_run(p_, packed_, bias_, activation_, x, batch, in_h, in_w, y, isa);
    return;
  }
  std::size_t n = out_h * out_w, k = cin_g * p_.kernel_h * p_.kernel_w;
  // One work item per (image, group): item 5 with 2 groups is image 2, group 1.
  std::size_t items = batch * groups;
  TilePlan plan = plan_tiles(items, m, n, k);
  MicroKernel mk = micro_kernel(isa);
  std::vector<PatchRow> rows;
  // Pointwise reads its B in place, so only the patch path needs the row table.
  if (method_ != Method::Pointwise) rows = patch_rows(p_, cin_g, in_h, in_w);
  for_each_tile(
      items, plan, m, n,
      [&](std::size_t item, std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1, float* scratch) {
        std::size_t b = item / groups, g = item % groups;
        // Skips b whole images plus g * cin_g planes of the input; the output skips b images plus
        // g * m channel planes of n pixels each.
        const float* xg = x + (b * p_.in_channels + g * cin_g) * in_h * in_w;
        float* yg = y + (b * p_.out_channels + g * m) * n;
        Epilogue ep;
        ep.activation = activation_;
        if (!bias_.empty()) {
          ep.bias_kind = BiasKind::PerRow;
          // Tile rows are output channels within the group, so the per-row bias starts at the
          // group's first channel.
          ep.bias = bias_.data() + g * m;
        }
        PrepackedA a{packed_[g].data(), k};
        if (method_ == Method::Pointwise) {
          run_tile(a, StridedB{MatrixView::row_major(xg, n), n}, k, i0, i1, j0, j1, yg, n, ep, mk, scratch);
        } else {
          Im2colB src{xg, rows.data(), in_h,        in_w,       out_w,
                      n,  p_.stride_h, p_.stride_w, p_.pad_top, p_.pad_left};
          run_tile(a, src, k, i0, i1, j0, j1, yg, n, ep, mk, scratch);
        }
      });
}

}  // namespace mdlx::kernels
