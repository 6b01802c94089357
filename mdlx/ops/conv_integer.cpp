/*
 * Computes an int32 convolution of int8 or uint8 tensors with optional zero points, over one or
 * two spatial axes. resolve turns the shapes and params into a Geometry. Each group's weights are
 * packed as a left igemm operand, or the ones prepack() stored are reused when they match. The
 * output positions are cut into column chunks. Each task fills one chunk of one image and group
 * with im2col, subtracting the input zero point, then multiplies it into its slice of Y. Tasks run
 * either across the pool or one by one with each spread over the pool.
 */
#include "mdlx/ops/conv_integer.h"

#include <algorithm>
#include <string>

#include "mdlx/pool.h"

namespace mdlx::ops {

namespace {

using igemm::kPanelCols;

// Scratch of one column chunk, in 16-bit values.
constexpr std::size_t kChunkValues = std::size_t{1} << 20;

bool is_byte_type(DataType t) { return t == DataType::UInt8 || t == DataType::Int8; }
// Only a scalar or [1] counts; [1,1] does not.
bool one_element(const Tensor& t) { return t.rank() == 0 || (t.rank() == 1 && t.dim(0) == 1); }

// Widening to int16 leaves room for the zero-point difference, which spans -255 to 255 for uint8.
std::int16_t value_at(const Tensor& t, std::size_t i) {
  return t.dtype() == DataType::Int8 ? t.data<std::int8_t>()[i] : t.data<std::uint8_t>()[i];
}

std::vector<std::int16_t> zero_point_values(const Tensor& zp) {
  const Tensor c = zp.contiguous();
  std::vector<std::int16_t> out;
  // The values come out in storage order, so per-channel entries line up with W's output channels.
  for (std::size_t i = 0; i < static_cast<std::size_t>(c.numel()); ++i) out.push_back(value_at(c, i));
  return out;
}

// Each group's weights as the left operand: out channels x (in channels x kernel).
std::vector<igemm::PackedLhs> pack_weights(const Tensor& wc, std::size_t groups,
                                           const std::vector<std::int16_t>& zero_points) {
  // mg counts output channels per group, and depth counts the values of one output channel. W
  // [8,2,3,3] with groups 2 gives mg 4 and depth 18, so group 1's rows start 72 values in.
  const std::size_t mg = static_cast<std::size_t>(wc.dim(0)) / groups;
  const std::size_t depth = static_cast<std::size_t>(wc.numel()) / static_cast<std::size_t>(wc.dim(0));
  const auto* pw = static_cast<const std::uint8_t*>(wc.raw_data());
  std::vector<igemm::PackedLhs> out;
  out.reserve(groups);
  for (std::size_t gi = 0; gi < groups; ++gi) {
    // Per-channel zero points take the group's mg entries. A single one is shared by every row,
    // and an empty list means none.
    const std::span<const std::int16_t> zp =
        zero_points.size() > 1 ? std::span<const std::int16_t>(zero_points).subspan(gi * mg, mg)
                               : std::span<const std::int16_t>(zero_points);
    out.push_back(igemm::pack_lhs(
        {pw + gi * mg * depth, wc.dtype() == DataType::Int8, static_cast<std::ptrdiff_t>(depth), 1}, mg,
        depth, zp));
  }
  return out;
}

// The resolved geometry of one run; 1-D inputs have in_h = kernel_h = 1.
struct Geometry {
  std::size_t batch = 0, in_c = 0, in_h = 1, in_w = 0;
  std::size_t out_c = 0, groups = 1, kernel_h = 1, kernel_w = 1;
  std::size_t stride_h = 1, stride_w = 1, dilation_h = 1, dilation_w = 1;
  std::size_t pad_top = 0, pad_left = 0;
  std::size_t out_h = 1, out_w = 0;

  std::size_t in_per_group() const { return in_c / groups; }
  std::size_t out_per_group() const { return out_c / groups; }
  std::size_t depth() const { return in_per_group() * kernel_h * kernel_w; }
  std::size_t positions() const { return out_h * out_w; }
};

// Checks in the order rank, groups, channels, then kernel, and returns the first failure.
RunResult<Geometry> resolve(const ConvIntegerParams& p, const Tensor& x, const Tensor& w) {
  if (x.rank() < 3) return support::err(RunError::invalid("x must have rank 3 or more, got " + x.describe()));
  if (x.rank() > 4)
    return support::err(RunError::unsupported("convolution over more than 2 spatial axes is not supported"));
  if (w.rank() != x.rank())
    return support::err(
        RunError::invalid("x " + x.describe() + " and w " + w.describe() + " differ in rank"));
  if (p.groups == 0) return support::err(RunError::invalid("groups must be at least 1"));
  Geometry g;
  g.batch = static_cast<std::size_t>(x.dim(0));
  g.in_c = static_cast<std::size_t>(x.dim(1));
  g.out_c = static_cast<std::size_t>(w.dim(0));
  g.groups = p.groups;
  const std::size_t w_in = static_cast<std::size_t>(w.dim(1));
  if (g.out_c == 0 || w_in == 0) return support::err(RunError::invalid("w has no channels: " + w.describe()));
  if (g.out_c % p.groups != 0)
    return support::err(RunError::invalid("groups " + std::to_string(p.groups) + " do not divide the " +
                                          std::to_string(g.out_c) + " output channels"));
  // w holds the input channels of one group, so x must have w_in × groups of them.
  if (g.in_c != w_in * p.groups)
    return support::err(RunError::invalid("x has " + std::to_string(g.in_c) + " channels, w expects " +
                                          std::to_string(w_in * p.groups) + " (" + std::to_string(w_in) +
                                          " per group x " + std::to_string(p.groups) + " groups)"));
  std::vector<std::size_t> kernel;
  for (std::size_t i = 2; i < w.rank(); ++i) kernel.push_back(static_cast<std::size_t>(w.dim(i)));
  if (!p.kernel_shape.empty() && p.kernel_shape != kernel)
    return support::err(RunError::invalid("kernel_shape does not match w " + w.describe()));
  const std::span<const std::int64_t> in = std::span(x.shape()).subspan(2);
  const std::vector<SpatialAxis> ax =
      SUPPORT_TRY(resolve_spatial(in, kernel, p.strides, p.dilations, p.padding, false));
  // With one spatial axis, that axis becomes the width and the height takes its values from `one`.
  const SpatialAxis one{1, 1, 1, 1, 0, 0, 1};
  const SpatialAxis& h = ax.size() == 2 ? ax[0] : one;
  const SpatialAxis& v = ax.back();
  g.in_h = h.in;
  g.in_w = v.in;
  g.kernel_h = h.kernel;
  g.kernel_w = v.kernel;
  g.stride_h = h.stride;
  g.stride_w = v.stride;
  g.dilation_h = h.dilation;
  g.dilation_w = v.dilation;
  // Only the leading pads are kept. The trailing ones are already in out_h and out_w, and taps
  // past the input end are skipped by im2col.
  g.pad_top = h.pad_begin;
  g.pad_left = v.pad_begin;
  g.out_h = h.out;
  g.out_w = v.out;
  return g;
}

// Writes columns [c0, c1) (multiples of 16 but for the last) of the chunk
// starting at output position j0 of image `xg` (the group's channels) into
// `b`, minus the zero point. Padded taps keep the zero the buffer holds.
template <class T>
void im2col(const Geometry& g, const T* xg, std::int16_t zero_point, std::size_t j0, std::size_t c0,
            std::size_t c1, igemm::PackedRhs& b) {
  using Index = std::ptrdiff_t;
  const Index in_h = static_cast<Index>(g.in_h), in_w = static_cast<Index>(g.in_w);
  const Index sh = static_cast<Index>(g.stride_h), sw = static_cast<Index>(g.stride_w);
  // Depth rows are stored in pairs. Within a panel, row k sits at pair k/2 with offset k%2, and
  // each column takes 2 values. A panel therefore spans pairs × kPanelCols × 2 values.
  const std::size_t panel_size = b.pairs() * kPanelCols * 2;
  std::int16_t* base = b.panel(0);
  std::size_t k = 0;
  // Rows run over channel, then ky, then kx, which is the order of W's contiguous values, so row k
  // meets weight column k.
  for (std::size_t c = 0; c < g.in_per_group(); ++c) {
    const T* plane = xg + c * g.in_h * g.in_w;
    for (std::size_t ky = 0; ky < g.kernel_h; ++ky) {
      const Index dy = static_cast<Index>(ky * g.dilation_h) - static_cast<Index>(g.pad_top);
      for (std::size_t kx = 0; kx < g.kernel_w; ++kx, ++k) {
        const Index dx = static_cast<Index>(kx * g.dilation_w) - static_cast<Index>(g.pad_left);
        std::int16_t* row = base + (k / 2) * kPanelCols * 2 + k % 2;
        std::size_t jj = c0;
        std::size_t oy = (j0 + jj) / g.out_w, ox = (j0 + jj) % g.out_w;
        // Each run covers the columns left on one output row. After it, ox goes back to 0 on the
        // next row.
        while (jj < c1) {
          const std::size_t run = std::min(g.out_w - ox, c1 - jj);
          const Index iy = static_cast<Index>(oy) * sh + dy;
          // A run whose input row falls in the padding stays all zero.
          if (iy >= 0 && iy < in_h) {
            const T* src = plane + iy * in_w;
            const Index first = static_cast<Index>(ox) * sw + dx;  // input column of the run's first tap
            // t_lo is the first tap at input column 0 or more, the ceiling of -first / sw. t_hi is
            // one past the last tap at column in_w - 1 or less. With first -2, sw 2, in_w 5 and
            // run 4: t_lo 1, last 6, t_hi 4, reading columns 0, 2 and 4.
            const Index t_lo = first >= 0 ? 0 : (-first + sw - 1) / sw;
            const Index last = in_w - 1 - first;
            const Index t_hi = std::min(static_cast<Index>(run), last < 0 ? 0 : last / sw + 1);
            for (Index t = t_lo; t < t_hi; ++t) {
              const std::size_t col = jj + static_cast<std::size_t>(t);
              row[(col / kPanelCols) * panel_size + (col % kPanelCols) * 2] =
                  static_cast<std::int16_t>(src[first + t * sw] - zero_point);
            }
          }
          jj += run;
          ox = 0;
          ++oy;
        }
      }
    }
  }
}

}  // namespace

RunResult<OpOutputs> ConvInteger::run(OpInputs& inputs, const OpContext&) const {
  const Tensor* x = SUPPORT_TRY(inputs.tensor(0));
  const Tensor* w = SUPPORT_TRY(inputs.tensor(1));
  const Tensor* xz = SUPPORT_TRY(inputs.optional_tensor(2));
  const Tensor* wz = SUPPORT_TRY(inputs.optional_tensor(3));
  if (!is_byte_type(x->dtype()) || !is_byte_type(w->dtype()))
    return support::err(RunError::wrong_type("x and w must be int8 or uint8 tensors, got " + x->describe() +
                                             " and " + w->describe()));
  if (xz != nullptr && xz->dtype() != x->dtype())
    return support::err(RunError::wrong_type("the zero point of x " + xz->describe() +
                                             " differs in type from x " + x->describe()));
  if (wz != nullptr && wz->dtype() != w->dtype())
    return support::err(RunError::wrong_type("the zero point of w " + wz->describe() +
                                             " differs in type from w " + w->describe()));
  // The w zero point can be checked only after resolve, since it may need one value per output
  // channel.
  if (xz != nullptr && !one_element(*xz))
    return support::err(RunError::invalid("the zero point of x must be one value, got " + xz->describe()));
  const Geometry g = SUPPORT_TRY(resolve(p_, *x, *w));
  if (wz != nullptr && !one_element(*wz) &&
      !(wz->rank() == 1 && static_cast<std::size_t>(wz->dim(0)) == g.out_c))
    return support::err(
        RunError::invalid("the zero point of w must be one value or one per output channel (" +
                          std::to_string(g.out_c) + "), got " + wz->describe()));
  Shape out_shape{x->dim(0), static_cast<std::int64_t>(g.out_c)};
  if (x->rank() == 4) out_shape.push_back(static_cast<std::int64_t>(g.out_h));
  out_shape.push_back(static_cast<std::int64_t>(g.out_w));
  Tensor y = SUPPORT_TRY(Tensor::empty(DataType::Int32, out_shape));
  OpOutputs out;
  // Returning here skips packing and keeps `positions` above 0 for the chunking below.
  if (y.numel() == 0) {
    out.emplace_back(std::move(y));
    return out;
  }
  const Tensor xc = x->contiguous();
  const Tensor wc = w->contiguous();
  const std::int16_t x_zero = xz ? value_at(xz->contiguous(), 0) : 0;
  const std::vector<std::int16_t> w_zero = wz ? zero_point_values(*wz) : std::vector<std::int16_t>();
  const std::size_t mg = g.out_per_group(), depth = g.depth(), positions = g.positions();
  std::vector<igemm::PackedLhs> local;
  // The stored packing is reused only for the same W data, group count, per-group rows and depth,
  // and the same w zero points. Otherwise the weights are packed for this run alone.
  const bool use_packed = packed_ && packed_->from == w->raw_data() && packed_->groups.size() == g.groups &&
                          packed_->groups.front().rows() == mg && packed_->groups.front().depth() == depth &&
                          packed_->zero_points == w_zero;
  if (!use_packed) local = pack_weights(wc, g.groups, w_zero);
  const std::vector<igemm::PackedLhs>& weights = use_packed ? packed_->groups : local;
  // Column chunks: whole panels, small enough for the scratch budget.
  const std::size_t budget =
      std::max<std::size_t>(kPanelCols, kChunkValues / std::max<std::size_t>(depth, 1));
  const std::size_t chunk = std::min(positions, budget / kPanelCols * kPanelCols);
  const std::size_t chunks = (positions + chunk - 1) / chunk;
  // Task indices run chunk fastest, then group, then image. With 3 chunks and 2 groups, task 7 is
  // chunk 1 of group 1 of image 1.
  const std::size_t tasks = g.batch * g.groups * chunks;
  // Many tasks: one per thread at a time; few: each one spread over the pool.
  const bool spread = tasks < 2 * pool::thread_count();
  const std::size_t plane = g.in_c * g.in_h * g.in_w;
  std::int32_t* py = y.mutable_data<std::int32_t>();
  const auto task = [&](std::size_t t) {
    const std::size_t ci = t % chunks, gi = (t / chunks) % g.groups, ni = t / (chunks * g.groups);
    const std::size_t j0 = ci * chunk, nc = std::min(chunk, positions - j0);
    igemm::PackedRhs cols(depth, nc);
    // The offset is that of image ni's first channel in group gi.
    const std::size_t x_off = ni * plane + gi * g.in_per_group() * g.in_h * g.in_w;
    const auto fill = [&](std::size_t p0, std::size_t p1) {
      // Panels [p0, p1) cover columns from p0 × kPanelCols on, and the last is cut at nc. Distinct
      // panels write distinct columns, so they can be filled in parallel.
      const std::size_t c0 = p0 * kPanelCols, c1 = std::min(nc, p1 * kPanelCols);
      if (xc.dtype() == DataType::Int8) {
        im2col(g, xc.data<std::int8_t>() + x_off, x_zero, j0, c0, c1, cols);
      } else {
        im2col(g, xc.data<std::uint8_t>() + x_off, x_zero, j0, c0, c1, cols);
      }
    };
    if (spread && cols.panels() > 1) {
      pool::parallel_for(0, cols.panels(), 1, fill);
    } else {
      fill(0, cols.panels());
    }
    // Y is laid out as [image, out channel, position] with a row step of positions. Each task
    // writes mg channel rows at column j0, and no two tasks share a slice.
    igemm::multiply(weights[gi], cols, py + (ni * g.out_c + gi * mg) * positions + j0, positions, spread);
  };
  if (spread) {
    for (std::size_t t = 0; t < tasks; ++t) task(t);
  } else {
    pool::parallel_for(0, tasks, 1, [&](std::size_t t0, std::size_t t1) {
      for (std::size_t t = t0; t < t1; ++t) task(t);
    });
  }
  out.emplace_back(std::move(y));
  return out;
}

std::shared_ptr<const Operator> ConvInteger::prepack(std::span<const Tensor* const> constants) const {
  // Returns null whenever W is not a usable constant, which leaves a plain operator that packs on
  // every run.
  if (constants.size() < 2 || constants[1] == nullptr) return nullptr;
  const Tensor& w = *constants[1];
  const Tensor* wz = constants.size() > 3 ? constants[3] : nullptr;
  // What the run checks before it uses the weights; anything else it reports.
  if (!is_byte_type(w.dtype()) || w.rank() < 3 || w.rank() > 4 || w.numel() == 0 || p_.groups == 0 ||
      static_cast<std::size_t>(w.dim(0)) % p_.groups != 0)
    return nullptr;
  if (wz != nullptr &&
      (wz->dtype() != w.dtype() || (!one_element(*wz) && !(wz->rank() == 1 && wz->dim(0) == w.dim(0)))))
    return nullptr;
  std::vector<std::int16_t> zp = wz ? zero_point_values(*wz) : std::vector<std::int16_t>();
  auto op = std::make_shared<ConvInteger>(p_);
  // The source pointer and zero points are kept so run() can tell whether its W matches this
  // packing.
  op->packed_ =
      std::make_shared<const Packed>(Packed{pack_weights(w.contiguous(), p_.groups, zp), w.raw_data(), zp});
  return op;
}

}  // namespace mdlx::ops
